/*
 * Runs other programs by fork and exec with an edited copy of the environment. A child whose
 * output goes to files is polled without blocking, and its wait status is kept from the one
 * waitpid that reaps it, for later queries to return. A program whose output is collected is read
 * through a pipe to the end and then waited for. Both routes share the same spawning step.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "wait.h"

extern char** environ;

namespace {

std::vector<std::string> ChangedEnvironment(const EnvironmentChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        // A name in the changes loses its old entry here, and only one with a value comes back
        // below: DISPLAY with ":5" gives "DISPLAY=:5", while a name without a value ends up unset.
        if (changes.count(name) == 0) {
            result.emplace_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The pointers refer into the strings, which must stay alive and unchanged until exec; the closing
// null is the end mark exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts argv[0] from PATH with the given environment; the two descriptors become its
// standard output and error (-1 keeps the test's own).
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> environment,
            const std::string& workingDirectory, int outFd, int errFd) {
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> env = Pointers(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) {
            // _exit skips the exit handlers and the stdio buffers copied from the test process,
            // which exit would run and flush a second time.
            _exit(127);
        }
        if (outFd >= 0) {
            dup2(outFd, STDOUT_FILENO);
        }
        if (errFd >= 0) {
            dup2(errFd, STDERR_FILENO);
        }
        // execvpe searches the PATH of the calling process, so a PATH among the changes does not
        // affect which program is found.
        execvpe(args[0], args.data(), env.data());
        _exit(127);
    }
    return pid;
}

int OpenForOutput(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                           const std::string& workingDirectory, const std::string& outPath,
                           const std::string& errPath, bool mergedOutput) {
    const int outFd = OpenForOutput(outPath);
    // One shared descriptor means one file offset; opening the same path twice would let the
    // streams overwrite each other.
    const int errFd = mergedOutput ? outFd : OpenForOutput(errPath);
    if (outFd >= 0 && errFd >= 0) {
        pid_ = Spawn(argv, ChangedEnvironment(changes), workingDirectory, outFd, errFd);
    }
    if (outFd >= 0) {
        close(outFd);
    }
    if (errFd >= 0 && errFd != outFd) {
        close(errFd);
    }
}

ChildProcess::~ChildProcess() {
    // Once a status is stored the child has been reaped and its pid may belong to another process,
    // so it must not be signalled.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::Running() {
    if (pid_ <= 0 || status_) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
    }
    return !status_;
}

std::optional<int> ChildProcess::WaitForExit() {
    // A child that never started counts as not running, so this returns nothing at once.
    WaitFor([this] { return !Running(); });
    return status_;
}

std::optional<int> ChildProcess::WaitForExitIfEnded() {
    Running();
    return status_;
}

std::optional<int> ChildProcess::Stop() {
    if (Running()) {
        kill(pid_, SIGTERM);
    }
    // A child that ignores SIGTERM yields nothing after kPatience and is left to the destructor's
    // SIGKILL.
    return WaitForExit();
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by signal ") + strsignal(WTERMSIG(status)) +
               (WCOREDUMP(status) ? " (core dumped)" : "");
    }
    return "wait status " + std::to_string(status);
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                      ErrorOutput errors) {
    ProgramRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return run;
    }
    const int errFd =
        errors == ErrorOutput::kWithOutput ? fds[1] : open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Spawn(argv, ChangedEnvironment(changes), "", fds[1], errFd);
    // While this process held a write end, read would never report the end of the output.
    close(fds[1]);
    if (errFd != fds[1]) {
        close(errFd);
    }
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid, since a child that fills it blocks until someone reads.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    }
    return run;
}

int OpenDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        ADD_FAILURE() << "Cannot list /proc/self/fd";
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;  // the listing's own descriptor
}
