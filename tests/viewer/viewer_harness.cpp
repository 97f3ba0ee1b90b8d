/*
 * Starts and watches the processes an end-to-end test needs, and tells from screen contents
 * whether a program is still drawing. The X server, the child under test and each xdotool run go
 * through one fork-and-exec helper, which gets a complete environment built from the test's own
 * plus changes. Constructors do the starting and report failure through state, such as an empty
 * name or a pid that is not positive, so callers check that before going on. Destructors end and
 * reap what was started, and waits poll against a steady-clock deadline.
 */
#include "viewer_harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

constexpr std::chrono::milliseconds kPollStep{20};

// A named variable is first left out of the copy, then appended if it has a value, so no name
// appears twice. With DISPLAY=:0 inherited, {"DISPLAY", ":5"} yields only DISPLAY=:5, and nullopt
// yields no DISPLAY.
std::vector<std::string> ChangedEnvironment(const EnvironmentChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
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

// The pointers borrow the strings' buffers, so `strings` must outlive the result and stay
// unchanged. The closing null is the end marker exec requires.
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
    // Both arrays are built before fork, because allocating in the child could deadlock if another
    // thread held the heap lock.
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> env = Pointers(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers copied from the test. The parent
            // sees a failed start only as exit status 127.
            _exit(127);
        }
        if (outFd >= 0) {
            // The copy made by dup2 stays open across exec even when `outFd` itself is
            // close-on-exec.
            dup2(outFd, STDOUT_FILENO);
        }
        if (errFd >= 0) {
            dup2(errFd, STDERR_FILENO);
        }
        execvpe(args[0], args.data(), env.data());
        _exit(127);
    }
    return pid;
}

int OpenForOutput(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

// A file that cannot be opened reads as an empty string, so callers can poll for one that does not
// exist yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "viewer-test-XXXXXX").string();
    // mkdtemp replaces the X's in place. On failure `path_` stays empty, which callers can test
    // and the destructor respects.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

ScratchDirectory::~ScratchDirectory() {
    if (path_.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool MakeReadOnly(const std::string& directory) {
    // Binding the directory onto itself makes it a mount of its own, so the remount below affects
    // it alone and not the whole filesystem. Two calls are needed because Linux ignores MS_RDONLY
    // on the initial bind.
    const bool mounted =
        mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted || mount(nullptr, directory.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                          nullptr) != 0) {
        chmod(directory.c_str(), 0555);
    }
    // Permission bits do not hold back root, so the outcome is judged by trying to create a file.
    const std::string probe = directory + "/probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        return true;
    }
    close(fd);
    unlink(probe.c_str());
    return false;
}

void UndoReadOnly(const std::string& directory) {
    // Each pass removes one layer, so stacked mounts all go; the first failure means none is left.
    // This precedes chmod, which a read-only mount would refuse.
    while (umount2(directory.c_str(), MNT_DETACH) == 0) {
    }
    chmod(directory.c_str(), 0755);
}

PrivateXServer::PrivateXServer() {
    int fds[2];
    // No O_CLOEXEC here: Xvfb must inherit the write end, whose number it gets on its command
    // line.
    if (pipe2(fds, 0) != 0) {
        return;
    }
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    EnvironmentChanges changes{{"LD_PRELOAD", std::nullopt}};
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp", "-noreset"},
                 ChangedEnvironment(changes), "", devNull, devNull);
    // With the test's own write end closed, an Xvfb that dies early shows up as end of file rather
    // than using up the whole wait.
    close(fds[1]);
    close(devNull);

    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = Clock::now() + kPatience;
    pollfd ready{fds[0], POLLIN, 0};
    while (pid_ > 0 && Clock::now() < deadline && poll(&ready, 1, 100) >= 0) {
        if ((ready.revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        char buffer[16];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
        // The number may arrive in pieces; only the newline proves it complete. "12\n" becomes
        // ":12", while "12" without it leaves `name_` empty and Running() false.
        if (number.find('\n') != std::string::npos) {
            break;
        }
    }
    close(fds[0]);
    if (!number.empty() && number.back() == '\n') {
        name_ = ":" + number.substr(0, number.size() - 1);
    }
}

PrivateXServer::~PrivateXServer() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                           const std::string& workingDirectory, const std::string& outPath,
                           const std::string& errPath, bool mergedOutput) {
    const int outFd = OpenForOutput(outPath);
    // Sharing one descriptor means sharing one file offset. Opening the same path twice would let
    // the streams overwrite each other.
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
    // Once `status_` is set the child has been reaped and its pid may belong to another process,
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
    // A child can be reaped only once, so the status is kept here for every later call.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
    }
    return !status_;
}

std::optional<int> ChildProcess::WaitForExit() {
    const auto deadline = Clock::now() + kPatience;
    while (Running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPollStep);
    }
    return status_;
}

std::optional<int> ChildProcess::WaitForExitIfEnded() {
    // Called for its side effect of storing the status of a child that has ended.
    Running();
    return status_;
}

std::optional<int> ChildProcess::Stop() {
    if (Running()) {
        kill(pid_, SIGTERM);
    }
    return WaitForExit();
}

// Takes the raw wait status, not an exit code: 256 gives "exit status 1", and 9 gives "killed by
// signal Killed".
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

std::optional<std::string> Xdotool(const std::string& display,
                                   const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    // xdotool complains on stderr about the focus of a server without a window manager.
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    EnvironmentChanges changes{{"DISPLAY", display}, {"LD_PRELOAD", std::nullopt}};
    const pid_t pid = Spawn(argv, ChangedEnvironment(changes), "", fds[1], devNull);
    // The read loop ends only when every write end is closed, this one included.
    close(fds[1]);
    close(devNull);
    std::string output;
    char buffer[256];
    ssize_t n;
    // Output is drained before waitpid; a child blocked on a full pipe would otherwise never exit.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

ScreenWatcher::ScreenWatcher(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
}

ScreenWatcher::~ScreenWatcher() {
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

// Needs an open display. A failed capture gives 0, which is compared like any other fingerprint.
std::size_t ScreenWatcher::Fingerprint() {
    auto* display = static_cast<Display*>(display_);
    const int screen = DefaultScreen(display);
    XImage* image =
        XGetImage(display, RootWindow(display, screen), 0, 0,
                  static_cast<unsigned>(DisplayWidth(display, screen)),
                  static_cast<unsigned>(DisplayHeight(display, screen)), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    // Hashed before XDestroyImage, which frees the pixels the view points to.
    const std::size_t fingerprint = std::hash<std::string_view>{}(std::string_view(
        image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height));
    XDestroyImage(image);
    return fingerprint;
}

bool ScreenWatcher::WaitForNewPictures(int count) {
    if (display_ == nullptr) {
        return false;
    }
    // Counts changes between successive samples, not distinct pictures: A, B, A counts as two.
    // Changes that fall between two samples count once at most, and a `count` of 0 succeeds at
    // once.
    std::size_t last = Fingerprint();
    const auto deadline = Clock::now() + kPatience;
    while (count > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPollStep);
        const std::size_t now = Fingerprint();
        if (now != last) {
            last = now;
            --count;
        }
    }
    return count == 0;
}
