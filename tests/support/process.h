#ifndef VV_TESTS_SUPPORT_PROCESS_H
#define VV_TESTS_SUPPORT_PROCESS_H

// Other programs as the tests run them: started from PATH with changes to the test's own
// environment, their output going to files or collected.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "environment.h"

// A child process with its standard output and error going to files.
class ChildProcess {
  public:
    // `mergedOutput` sends both streams to the one file `outPath`, keeping their order.
    ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                 const std::string& workingDirectory, const std::string& outPath,
                 const std::string& errPath, bool mergedOutput = false);
    ~ChildProcess();  // kills a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    bool Running();
    // The raw wait status once the child has ended, or nothing if it runs on past kPatience.
    std::optional<int> WaitForExit();
    // The raw wait status if the child has ended, without waiting.
    std::optional<int> WaitForExitIfEnded();
    // Asks the child to end (SIGTERM) and waits for it, as WaitForExit does.
    std::optional<int> Stop();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// "exit status N" or "killed by signal NAME", for a failure message.
std::string DescribeStatus(int status);

struct ProgramRun {
    int exitStatus = -1;  // -1: it could not start or did not exit normally
    std::string output;
};

enum class ErrorOutput { kDiscarded, kWithOutput };

// Runs a program to its end and collects its standard output (with its standard error, in
// order, where asked).
ProgramRun RunProgram(const std::vector<std::string>& argv, const EnvironmentChanges& changes = {},
                      ErrorOutput errors = ErrorOutput::kDiscarded);

// Descriptors this process holds, counted in /proc/self/fd.
int OpenDescriptorCount();

#endif
