#ifndef VV_TESTS_VIEWER_HARNESS_H
#define VV_TESTS_VIEWER_HARNESS_H

// What the viewer's end-to-end tests drive: an X server of their own, the installed viewer as
// a child process, xdotool for the keyboard, and a look at the screen to tell that the
// viewer's loop has gone round.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

// Every wait in these tests gives up after this long, so that a broken build fails instead
// of hanging. The empty-frame case waits out the capture's own read timeout first.
constexpr std::chrono::seconds kPatience{30};

// Variables to set (a value) or remove (no value) on top of the test's own environment.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

std::string ReadFile(const std::string& path);

// A fresh directory under the temporary directory, removed with its contents at the end.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Turns `directory` read-only for everybody, root included: a read-only bind mount where the
// test may mount (it runs in a private mount namespace), else no write permission. False when
// the directory is still writable.
bool MakeReadOnly(const std::string& directory);
void UndoReadOnly(const std::string& directory);

// An Xvfb of the test's own. Keyboard state (a held Shift, Caps Lock) and input focus belong
// to the server, so tests that run side by side must not share one.
class PrivateXServer {
  public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    bool Running() const { return !name_.empty(); }
    const std::string& Name() const { return name_; }  // ":N"

  private:
    pid_t pid_ = -1;
    std::string name_;
};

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

std::string DescribeStatus(int status);

// Runs xdotool against `display` and returns what it printed, or nothing if it failed.
std::optional<std::string> Xdotool(const std::string& display,
                                   const std::vector<std::string>& args);

// Reads the screen of `display`, to see the viewer's picture change from pass to pass.
class ScreenWatcher {
  public:
    explicit ScreenWatcher(const std::string& display);
    ~ScreenWatcher();
    ScreenWatcher(const ScreenWatcher&) = delete;
    ScreenWatcher& operator=(const ScreenWatcher&) = delete;

    // Waits until the screen has shown `count` new pictures; false if it stood still.
    bool WaitForNewPictures(int count);

  private:
    std::size_t Fingerprint();
    void* display_ = nullptr;
};

#endif
