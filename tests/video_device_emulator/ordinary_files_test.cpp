// With the emulated camera preloaded, every spelling it replaces still answers for ordinary
// files and folders exactly as the C library does: the emulator must change nothing outside
// the camera's node, its sysfs entries and its descriptors. Each spelling is reached through
// dlsym, as a program built against any glibc would reach it, and compared with what the
// kernel says through raw system calls that nothing interposes.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace {

// A single line, so one fgets returns all of it, newline included. Its first character is what the
// descriptor copies are checked against.
constexpr const char kContent[] = "an ordinary file\n";
constexpr int kStatVersion = 1;  // what __xstat and kin are called with on 64-bit Linux

template <typename Function>
Function Spelling(const char* name) {
    // RTLD_DEFAULT searches the loaded libraries in load order, so a preloaded library's
    // definition is found before the C library's. The compiler cannot check the cast below: each
    // caller must give the exact signature of the name it asks for.
    void* symbol = dlsym(RTLD_DEFAULT, name);
    EXPECT_NE(symbol, nullptr) << "no entry point " << name;
    return reinterpret_cast<Function>(symbol);
}

// The kernel's own answer, past every interposer.
struct statx KernelStat(const std::string& path, int flags) {
    // The word struct is needed because a function is called statx too. With flags 0 the answer
    // describes a link's target, with AT_SYMLINK_NOFOLLOW the link itself.
    struct statx x {};
    EXPECT_EQ(syscall(SYS_statx, AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS, &x), 0) << path;
    return x;
}

// Each test gets its own scratch folder holding a file, a link to that file and an open read-only
// descriptor of it. Link and file have different inodes, which is how the tests tell whether a
// call followed the link.
class OrdinaryFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(file_) << kContent;
        ASSERT_EQ(symlink(file_.c_str(), link_.c_str()), 0);
        fd_ = open(file_.c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    // Google Test runs this even after a fatal failure in SetUp; fd_ is then possibly still -1,
    // and close merely returns an error.
    void TearDown() override { close(fd_); }

    // What a spelling filled in, against the kernel's answer for the same file.
    template <typename Stat>
    void ExpectSame(const Stat& st, const struct statx& x, const char* name) {
        SCOPED_TRACE(name);
        // The inode shows which file was described. Size, mode and time lie elsewhere in the
        // structure, so a spelling that filled in another layout would show up there. The casts
        // bring both sides to statx's widths.
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_ino), x.stx_ino);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), x.stx_size);
        EXPECT_EQ(static_cast<unsigned>(st.st_mode), x.stx_mode);
        EXPECT_EQ(static_cast<std::int64_t>(st.st_mtim.tv_sec), x.stx_mtime.tv_sec);
    }

    // Must stay ahead of file_ and link_: members are initialised in declaration order, and both
    // call scratch_.File.
    ScratchDirectory scratch_;
    std::string file_ = scratch_.File("file");
    std::string link_ = scratch_.File("link");
    int fd_ = -1;
};

TEST_F(OrdinaryFiles, EveryStatSpellingAnswersAsTheKernelDoes) {
    const struct statx followed = KernelStat(link_, 0);
    const struct statx notFollowed = KernelStat(link_, AT_SYMLINK_NOFOLLOW);
    // Were the two inodes equal, a spelling that wrongly followed the link would still pass, so
    // the test stops here.
    ASSERT_NE(followed.stx_ino, notFollowed.stx_ino) << "the fixture's link is no link";

    using ByPath = int (*)(const char*, struct stat*);
    using ByFd = int (*)(int, struct stat*);
    using At = int (*)(int, const char*, struct stat*, int);
    using XByPath = int (*)(int, const char*, struct stat*);
    using XByFd = int (*)(int, int, struct stat*);
    using XAt = int (*)(int, int, const char*, struct stat*, int);

    // The flag says whether the spelling describes the link itself. All are called on the link,
    // since on a plain file stat and lstat give the same answer.
    for (const auto& [name, nofollow] :
         {std::pair{"stat", false}, {"stat64", false}, {"lstat", true}, {"lstat64", true}}) {
        // Zeroed anew for each spelling, so one that returns 0 without filling it in cannot pass
        // on the previous answer.
        struct stat st {};
        ASSERT_EQ(Spelling<ByPath>(name)(link_.c_str(), &st), 0) << name;
        ExpectSame(st, nofollow ? notFollowed : followed, name);
    }
    for (const auto& [name, nofollow] : {std::pair{"__xstat", false},
                                         {"__xstat64", false},
                                         {"__lxstat", true},
                                         {"__lxstat64", true}}) {
        struct stat st {};
        ASSERT_EQ(Spelling<XByPath>(name)(kStatVersion, link_.c_str(), &st), 0) << name;
        ExpectSame(st, nofollow ? notFollowed : followed, name);
    }
    // The descriptor was opened on the file itself, so the expected answer is that of the followed
    // link.
    for (const char* name : {"fstat", "fstat64"}) {
        struct stat st {};
        ASSERT_EQ(Spelling<ByFd>(name)(fd_, &st), 0) << name;
        ExpectSame(st, followed, name);
    }
    for (const char* name : {"__fxstat", "__fxstat64"}) {
        struct stat st {};
        ASSERT_EQ(Spelling<XByFd>(name)(kStatVersion, fd_, &st), 0) << name;
        ExpectSame(st, followed, name);
    }
    for (const char* name : {"fstatat", "fstatat64"}) {
        struct stat st {};
        ASSERT_EQ(Spelling<At>(name)(AT_FDCWD, link_.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        ExpectSame(st, notFollowed, name);
        // AT_EMPTY_PATH makes the descriptor itself the subject. Without that flag an empty path
        // fails with ENOENT.
        ASSERT_EQ(Spelling<At>(name)(fd_, "", &st, AT_EMPTY_PATH), 0) << name;
        ExpectSame(st, followed, name);
    }
    for (const char* name : {"__fxstatat", "__fxstatat64"}) {
        struct stat st {};
        ASSERT_EQ(Spelling<XAt>(name)(kStatVersion, AT_FDCWD, link_.c_str(), &st, 0), 0);
        ExpectSame(st, followed, name);
    }
    struct statx x {};
    ASSERT_EQ(statx(AT_FDCWD, link_.c_str(), 0, STATX_BASIC_STATS, &x), 0);
    EXPECT_EQ(x.stx_ino, followed.stx_ino);
    EXPECT_EQ(x.stx_size, followed.stx_size);

    // A missing file is missing through every spelling, with the C library's errno.
    struct stat st {};
    // Cleared before each failing call, so an error left by an earlier one cannot satisfy the
    // check.
    errno = 0;
    EXPECT_EQ(stat(scratch_.File("missing").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(fstat(-1, &st), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(OrdinaryFiles, AccessLinksAndRealPathsAnswerAsTheKernelDoes) {
    using Access = int (*)(const char*, int);
    for (const char* name : {"access", "euidaccess", "eaccess"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Spelling<Access>(name)(file_.c_str(), R_OK), 0);
        errno = 0;
        EXPECT_EQ(Spelling<Access>(name)(scratch_.File("missing").c_str(), F_OK), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(faccessat(AT_FDCWD, file_.c_str(), R_OK, 0), 0);

    char target[PATH_MAX] = {};
    // readlink returns a length and writes no terminator, so the length is checked first and the
    // string below is built from exactly that many characters.
    ASSERT_EQ(readlink(link_.c_str(), target, sizeof target), static_cast<ssize_t>(file_.size()));
    EXPECT_EQ(std::string(target, file_.size()), file_);
    // Clearing the buffer supplies the terminator that readlinkat does not write, which lets the
    // target be compared as a C string.
    std::memset(target, 0, sizeof target);
    ASSERT_GT(readlinkat(AT_FDCWD, link_.c_str(), target, sizeof target), 0);
    EXPECT_EQ(target, file_);
    errno = 0;
    EXPECT_EQ(readlink(file_.c_str(), target, sizeof target), -1) << "a file read as a link";
    EXPECT_EQ(errno, EINVAL);

    char resolved[PATH_MAX] = {};
    ASSERT_NE(realpath(link_.c_str(), resolved), nullptr);
    // This variant allocates its result with malloc, so it has to be freed here.
    char* canonical = canonicalize_file_name(link_.c_str());
    ASSERT_NE(canonical, nullptr);
    EXPECT_EQ(std::string(canonical), resolved);
    std::free(canonical);
    // The kernel's resolution of the same link, through the opened file's own entry.
    const int opened = open(link_.c_str(), O_RDONLY);
    const std::string self = "/proc/self/fd/" + std::to_string(opened);
    char kernel[PATH_MAX] = {};
    // One byte is held back so that the zeroed buffer stays terminated. The descriptor must still
    // be open, because its entry under /proc/self/fd disappears when it is closed.
    ASSERT_GT(syscall(SYS_readlinkat, AT_FDCWD, self.c_str(), kernel, sizeof kernel - 1), 0);
    close(opened);
    // Compared with the kernel's path and not with file_, because the scratch folder's own path
    // may contain links that realpath resolves.
    EXPECT_STREQ(resolved, kernel);
    EXPECT_EQ(realpath(scratch_.File("missing").c_str(), resolved), nullptr);
}

TEST_F(OrdinaryFiles, FoldersStreamsAndCopiesWorkAsUsual) {
    DIR* folder = opendir(scratch_.Path().c_str());
    ASSERT_NE(folder, nullptr);
    int entries = 0;
    // Other entries, such as "." and "..", add 0; the file and the link add 1 each.
    while (const dirent* entry = readdir(folder)) {
        entries +=
            std::strcmp(entry->d_name, "file") == 0 || std::strcmp(entry->d_name, "link") == 0;
    }
    closedir(folder);
    EXPECT_EQ(entries, 2);

    using Fopen = FILE* (*)(const char*, const char*);
    for (const char* name : {"fopen", "fopen64"}) {
        SCOPED_TRACE(name);
        FILE* stream = Spelling<Fopen>(name)(link_.c_str(), "r");
        ASSERT_NE(stream, nullptr);
        char line[64] = {};
        ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
        EXPECT_STREQ(line, kContent);
        std::fclose(stream);
        EXPECT_EQ(Spelling<Fopen>(name)(scratch_.File("missing").c_str(), "r"), nullptr);
    }
    // Copies of a plain descriptor are the plain file, and closing one leaves the other.
    using Copy = int (*)(int fd, int spare);
    // dup and the two fcntl commands take the lowest free number, while dup2 and dup3 take over
    // the number given as spare, closing what it held. The lambdas capture nothing, so they
    // convert to plain function pointers.
    for (const Copy copyOf : std::initializer_list<Copy>{
             [](int fd, int) { return dup(fd); }, [](int fd, int spare) { return dup2(fd, spare); },
             [](int fd, int spare) { return dup3(fd, spare, O_CLOEXEC); },
             [](int fd, int) { return fcntl(fd, F_DUPFD, 0); },
             [](int fd, int) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }}) {
        const int spare = open(file_.c_str(), O_RDONLY);
        const int copy = copyOf(fd_, spare);
        ASSERT_GE(copy, 0);
        // After dup2 or dup3 the copy has the spare's number, and closing the spare would close
        // the copy. Otherwise the spare is a descriptor of its own and would leak.
        if (spare != copy) {
            close(spare);
        }
        char first = 0;
        // Copies share one file offset. pread names its position and leaves that offset alone, so
        // every round reads the first character.
        EXPECT_EQ(pread(copy, &first, 1, 0), 1);
        EXPECT_EQ(first, kContent[0]);
        close(copy);
        EXPECT_EQ(pread(fd_, &first, 1, 0), 1) << "closing a copy closed the original";
    }
    // A sysfs entry that is not the camera's is the kernel's.
    struct stat st {};
    ASSERT_EQ(stat("/sys/class", &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_ino), KernelStat("/sys/class", 0).stx_ino);
}

// poll and select on a pipe: each spelling reports the read end ready once a byte waits and not
// before, its exceptional condition (POLLPRI) never, and a wait with a timeout ends on time.
TEST_F(OrdinaryFiles, EveryWaitSpellingReportsAPipeAsTheKernelDoes) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int readEnd = pipeFds[0];
    // Each spelling, asked about the read end with a timeout in ms: the ready descriptors.
    using Wait = std::function<int(int timeoutMs)>;
    // Wraps a call so that only the timeout is left to give. The inner lambda captures by value
    // because it outlives the parameter call; a reference would dangle.
    auto pollWith = [&](auto call) {
        return [=](int timeoutMs) {
            // POLLPRI is asked for as well, since poll reports it only on request and the check
            // below would otherwise prove nothing.
            pollfd p = {readEnd, POLLIN | POLLPRI, 0};
            const int n = call(&p, timeoutMs);
            EXPECT_EQ(p.revents & POLLPRI, 0) << "a pipe reported an exceptional condition";
            return n;
        };
    };
    auto selectWith = [&](auto call) {
        return [=](int timeoutMs) {
            // select overwrites its sets with the result, so they are built again for each wait.
            fd_set read, except;
            FD_ZERO(&read);
            FD_ZERO(&except);
            FD_SET(readEnd, &read);
            FD_SET(readEnd, &except);
            const int n = call(readEnd + 1, &read, &except, timeoutMs);
            EXPECT_FALSE(FD_ISSET(readEnd, &except)) << "a pipe reported an exceptional condition";
            // With the exceptional set empty, only the read end can be counted, so its bit must be
            // set exactly when the count is positive.
            EXPECT_EQ(FD_ISSET(readEnd, &read) != 0, n > 0);
            return n;
        };
    };
    // Splits milliseconds into seconds and nanoseconds: 50 gives {0, 50000000} and 1000 gives {1,
    // 0}. The nanosecond part has to stay below one second.
    auto interval = [](int ms) { return timespec{ms / 1000, (ms % 1000) * 1000000L}; };
    using PollChk = int (*)(pollfd*, nfds_t, int, std::size_t);
    using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
    using PpollChk = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*, std::size_t);
    using Select = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
    using Pselect = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
    const std::vector<std::pair<const char*, Wait>> spellings = {
        {"poll",
         pollWith([](pollfd* p, int ms) { return Spelling<decltype(&poll)>("poll")(p, 1, ms); })},
        {"__poll_chk", pollWith([](pollfd* p, int ms) {
             // The last argument is the size of the array in bytes, which the checked variant
             // holds against the descriptor count; here it is room for one.
             return Spelling<PollChk>("__poll_chk")(p, 1, ms, sizeof *p);
         })},
        {"ppoll", pollWith([=](pollfd* p, int ms) {
             const timespec t = interval(ms);
             return Spelling<Ppoll>("ppoll")(p, 1, &t, nullptr);
         })},
        {"__ppoll_chk", pollWith([=](pollfd* p, int ms) {
             const timespec t = interval(ms);
             return Spelling<PpollChk>("__ppoll_chk")(p, 1, &t, nullptr, sizeof *p);
         })},
        {"select", selectWith([](int n, fd_set* r, fd_set* e, int ms) {
             // Made afresh for each call, because Linux's select writes the time left back into
             // it. The second field is in microseconds, so 50 ms gives 50000.
             timeval t = {ms / 1000, (ms % 1000) * 1000};
             return Spelling<Select>("select")(n, r, nullptr, e, &t);
         })},
        {"pselect", selectWith([=](int n, fd_set* r, fd_set* e, int ms) {
             const timespec t = interval(ms);
             return Spelling<Pselect>("pselect")(n, r, nullptr, e, &t, nullptr);
         })},
    };
    for (const auto& [name, wait] : spellings) {
        SCOPED_TRACE(name);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(wait(50), 0) << "an empty pipe was reported ready";
        // The limit is 5 ms below the timeout asked for, which leaves room for rounding.
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45))
            << "the wait ended early";
        ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
        EXPECT_EQ(wait(1000), 1) << "a byte in the pipe was not reported";
        char byte;
        // Takes the byte out again, so that the next spelling also starts with an empty pipe.
        ASSERT_EQ(read(readEnd, &byte, 1), 1);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
