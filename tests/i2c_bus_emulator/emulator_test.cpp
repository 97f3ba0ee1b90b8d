// The emulated bus as a program sees it: real system calls, with the library preloaded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/i2c_bus_emulator/allocation_counter.h"
#include "tests/support/bus_log.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tools/camera_module/shared_module.h"

namespace {

constexpr const char* kBus = "/dev/i2c-1";
constexpr unsigned kModuleAddress = 0x1E;
// Low nibble 1 of 0x31 is the zoom-in action and high nibble 3 its speed, so the log decodes this
// frame as "zoom in, speed 3".
const std::vector<unsigned char> kZoomIn = {0xF2, 0x00, 0x31};

// The errno's name, as the kernel's headers spell it, for messages a reader can check.
std::string ErrorName(int error) {
    // strerrorname_np is a glibc extension that returns null for a number it has no name for; the
    // number itself is then printed, so a failed comparison still shows what came back.
    const char* name = strerrorname_np(error);
    return name != nullptr ? name : "errno " + std::to_string(error);
}

// One transfer as the camera link makes it, with a read added; says where it stopped.
std::string RawTransfer(const std::vector<unsigned char>& frame) {
    // Opening anew for each call is what lets a BusFault or a changed log variable take effect
    // between two calls, and it gives each call its own transfer number.
    const int fd = open(kBus, O_RDWR);
    if (fd < 0) {
        return "open " + ErrorName(errno);
    }
    std::string outcome = "ok";
    unsigned char reply[8];
    // The chain stops at the first step that fails, so the outcome names exactly one stage and
    // later steps are not attempted. A short count sets no errno, which is why it is reported as
    // "short" instead of by an error name.
    if (ioctl(fd, I2C_SLAVE, kModuleAddress) < 0) {
        outcome = "select " + ErrorName(errno);
    } else if (const ssize_t n = write(fd, frame.data(), frame.size()); n < 0) {
        outcome = "write " + ErrorName(errno);
    } else if (static_cast<std::size_t>(n) != frame.size()) {
        outcome = "write short";
    } else if (const ssize_t got = read(fd, reply, 3); got < 0) {
        outcome = "read " + ErrorName(errno);
    } else if (got != 3) {
        outcome = "read short";
    }
    // The outcome text is built before this call because close may overwrite errno. Failures after
    // a successful open also come through here, so no descriptor is left behind to upset the tests
    // that count them.
    close(fd);
    return outcome;
}

// Makes one good transfer to learn where this process's numbering stands, so a caller can aim a
// fault at a later number. It empties the log first, dropping earlier lines. The last line is the
// probe's read, which carries the same number as its write; 0 means nothing was logged.
unsigned long SeqOfAProbeTransfer(const BusLog& log) {
    log.Clear();
    EXPECT_EQ(RawTransfer(kZoomIn), "ok") << "The probe transfer failed";
    const auto transfers = log.Transfers();
    return transfers.empty() ? 0 : transfers.back().seq;
}

std::set<std::string> UndefinedSymbols(const std::string& program) {
    std::set<std::string> names;
    const ProgramRun run = RunProgram({VV_NM, "-D", "--undefined-only", program});
    EXPECT_EQ(run.exitStatus, 0) << "Cannot list the symbols " << program << " imports";
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string word;
        std::string last;
        while (fields >> word) {
            last = word;
        }
        names.insert(last.substr(0, last.find('@')));
    }
    return names;
}

// For each build, the test first proves from the import table that the intended entry points are
// really used, then runs the program and reads what it logged. The child inherits this process's
// environment, so its transfers land in the file that BusLog set up here.
TEST(BusEmulator, EveryOpenFormOfPlainFortifiedAndLargeFileBuildsIsCaughtInAChildOfSystem) {
    const struct {
        const char* build;
        const char* program;
        // Symbols the build must import. Fortification turns open with non-constant flags into
        // __open_2 and read into __read_chk, while 64-bit offsets turn open into open64, so the
        // same source reaches different library functions.
        std::vector<std::string> calls;
    } callers[] = {
        {"plain", VV_CALLER_PLAIN, {"open", "open64", "openat", "openat64", "read"}},
        {"-O2 -D_FORTIFY_SOURCE=2",
         VV_CALLER_FORTIFY,
         {"__open_2", "__open64_2", "__openat_2", "__openat64_2", "__read_chk"}},
        {"-D_FILE_OFFSET_BITS=64", VV_CALLER_LARGEFILE, {"open64", "openat64"}},
        {"-O2 -D_FORTIFY_SOURCE=2 -D_FILE_OFFSET_BITS=64",
         VV_CALLER_FORTIFY_LARGEFILE,
         {"__open64_2", "__openat64_2", "__read_chk"}},
    };
    BusLog log;
    for (const auto& caller : callers) {
        SCOPED_TRACE(::testing::Message() << "caller built " << caller.build);
        const auto imports = UndefinedSymbols(caller.program);
        for (const std::string& call : caller.calls) {
            EXPECT_EQ(imports.count(call), 1u)
                << "The caller does not call " << call << ", so its build proves nothing about it";
        }

        // The size check below expects one caller's lines alone, so those of the previous build
        // must go.
        log.Clear();
        // system waits for the child, so its log is complete on return. The result is a wait
        // status, and WEXITSTATUS has a meaning only once WIFEXITED holds, hence the order of the
        // two tests.
        const int status = std::system(caller.program);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "The caller saw a bus that was not emulated (its message is above)";

        const auto transfers = log.Transfers();
        // This has to be an ASSERT, because the loop indexes up to element 7 without further
        // checks.
        ASSERT_EQ(transfers.size(), 8u) << "Expected a write and a read for each of 4 open forms";
        for (unsigned form = 0; form < 4; ++form) {
            // Lines come in pairs, a write and then its read: form 2 is at indexes 4 and 5, and
            // both carry transfer number 3 because they share one open.
            const BusTransfer& w = transfers[2 * form];
            const BusTransfer& r = transfers[2 * form + 1];
            // The child counts its own transfers from 1: these lines are its, not ours.
            EXPECT_EQ(w.seq, form + 1) << w;
            const std::vector<unsigned char> mirror = {0xF2, 0x30,
                                                       static_cast<unsigned char>(form)};
            EXPECT_EQ(w.bytes, mirror) << w;
            EXPECT_EQ(w.result, "ok") << w;
            EXPECT_EQ(r.seq, form + 1) << r;
            EXPECT_EQ(r.direction, "read") << r;
            EXPECT_EQ(r.bytes, std::vector<unsigned char>(3, 0)) << r;
        }
    }
}

// Takes a single descriptor through refused requests, two unanswered writes and one good exchange.
// The order matters: the first write has to come before any successful slave select, and the log
// checks at the end rely on this exact sequence of four transfers.
TEST(BusEmulator, TheBusAnswersAsTheI2cDevDriverWithTheModuleAtAddress0x1E) {
    BusLog log;
    const int fd = open(kBus, O_RDWR);
    ASSERT_GE(fd, 0) << "The bus did not open";

    unsigned long functions = 0;
    EXPECT_EQ(ioctl(fd, I2C_FUNCS, &functions), 0);
    EXPECT_TRUE(functions & I2C_FUNC_I2C) << "The bus does not claim plain I2C transfers";
    // errno is cleared before each call that should fail, so a value left over from an earlier
    // call cannot satisfy the check.
    errno = 0;
    constexpr unsigned long kNoSuchRequest = 0x07FF;
    EXPECT_EQ(ioctl(fd, kNoSuchRequest, nullptr), -1);
    EXPECT_EQ(ErrorName(errno), "ENOTTY") << "A request the bus does not know was not refused";
    errno = 0;
    // 0x80 is the first value past the 7-bit range, which ends at 0x7F. The refusal must also
    // leave the selected address alone: the next write is still logged at address 0x00.
    EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x80), -1);
    EXPECT_EQ(ErrorName(errno), "EINVAL") << "An address beyond 7 bits was taken";

    errno = 0;
    EXPECT_EQ(write(fd, kZoomIn.data(), 3), -1) << "A write before any slave select succeeded";
    EXPECT_EQ(ErrorName(errno), "EREMOTEIO");
    // Selecting an address where nothing answers succeeds; the missing device shows up at the
    // write, as a missing acknowledge.
    ASSERT_EQ(ioctl(fd, I2C_SLAVE, 0x1F), 0);
    errno = 0;
    EXPECT_EQ(write(fd, kZoomIn.data(), 3), -1) << "A write to an empty address succeeded";
    EXPECT_EQ(ErrorName(errno), "EREMOTEIO");
    // The forced select must work like the ordinary one, and the descriptor must still be usable
    // after two unacknowledged writes.
    ASSERT_EQ(ioctl(fd, I2C_SLAVE_FORCE, kModuleAddress), 0);
    EXPECT_EQ(write(fd, kZoomIn.data(), 3), 3) << "The module did not take its frame";
    // Filled with a non-zero pattern so that the zeros checked below can only have come from the
    // read.
    unsigned char reply[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(read(fd, reply, sizeof reply), 4);
    EXPECT_EQ(std::vector<unsigned char>(reply, reply + 4), std::vector<unsigned char>(4, 0))
        << "The module's reply is not its zero bytes";
    EXPECT_EQ(close(fd), 0);

    const auto transfers = log.Transfers();
    // Two unacknowledged writes, one good write and one read. The ioctl calls, refused or not, add
    // no lines.
    ASSERT_EQ(transfers.size(), 4u);
    const unsigned long seq = transfers[0].seq;
    for (const BusTransfer& t : transfers) {
        EXPECT_EQ(t.seq, seq) << "One open is one transfer number: " << t;
    }
    EXPECT_EQ(transfers[0].address, 0x00u) << "Before a select the kernel writes to address 0";
    EXPECT_EQ(transfers[0].result, "nak") << transfers[0];
    EXPECT_EQ(transfers[1].address, 0x1Fu) << transfers[1];
    EXPECT_EQ(transfers[1].result, "nak") << transfers[1];

    // The lines exactly as written, tabs and all.
    std::ifstream in(log.path());
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    const std::string s = std::to_string(seq);
    // Fields are split by tabs: number, address, direction, bytes, result and description. A write
    // is described by decoding its frame, a read by its length.
    EXPECT_EQ(lines[2], s + "\t0x1e\twrite\tf2 00 31\tok\tzoom in, speed 3");
    EXPECT_EQ(lines[3], s + "\t0x1e\tread\t00 00 00 00\tok\tread of 4 bytes");
}

TEST(BusEmulator, WithTheLogVariableUnsetNothingIsLogged) {
    BusLog log;
    // Declared after log so that it overrides the variable BusLog has just set; in the other order
    // the transfer would be logged.
    const ScopedEnvironment noLog("I2C_EMU_LOG", std::nullopt);
    // Taken before the transfer, so a descriptor left open on the path without a log would show as
    // a difference.
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(RawTransfer(kZoomIn), "ok");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_TRUE(log.Transfers().empty()) << "The log was written after its variable was unset";
}

// The slave select works whichever way the bus was opened; the access mode is enforced at read and
// write, with EBADF as for an ordinary file. The refusal comes before the bus is reached, so the
// log stays empty.
TEST(BusEmulator, ABusOpenedForOneDirectionRefusesTheOther) {
    BusLog log;
    const int readOnly = open(kBus, O_RDONLY);
    ASSERT_GE(readOnly, 0);
    ASSERT_EQ(ioctl(readOnly, I2C_SLAVE, kModuleAddress), 0);
    errno = 0;
    EXPECT_EQ(write(readOnly, kZoomIn.data(), 3), -1);
    EXPECT_EQ(ErrorName(errno), "EBADF");
    close(readOnly);
    const int writeOnly = open(kBus, O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    ASSERT_EQ(ioctl(writeOnly, I2C_SLAVE, kModuleAddress), 0);
    unsigned char reply[3];
    errno = 0;
    EXPECT_EQ(read(writeOnly, reply, 3), -1);
    EXPECT_EQ(ErrorName(errno), "EBADF");
    close(writeOnly);
    EXPECT_TRUE(log.Transfers().empty()) << "A refused call was logged as a transfer";
}

TEST(BusEmulator, OtherPathsAndDescriptorsPassThroughUntouchedWhileTheBusIsOpen) {
    BusLog log;
    // Counted before the bus, directory and files are opened, so the final count matches only if
    // each of them was closed again.
    const int descriptors = OpenDescriptorCount();
    const int bus = open(kBus, O_RDWR);  // keeps the emulator's own path busy throughout
    ASSERT_GE(bus, 0);

    const ScratchDirectory scratch;
    const std::string file = scratch.File("file");
    const int dir = open(scratch.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    const int flags = O_RDWR | O_CREAT | O_TRUNC;
    // The initializer opens all four descriptors on the same file before the loop starts, so the
    // truncations are over before the first write. Each text then overwrites the previous one from
    // offset 0. Their lengths are 20, 22, 22 and 24, never shrinking, so no old tail is left to be
    // read back; a new row must keep that order.
    const struct {
        const char* form;
        int fd;
    } opened[] = {
        {"open", open(file.c_str(), flags, 0600)},
        {"open64", open64(file.c_str(), flags, 0600)},
        {"openat", openat(dir, "file", flags, 0600)},
        {"openat64", openat64(dir, "file", flags, 0600)},
    };
    for (const auto& o : opened) {
        ASSERT_GE(o.fd, 0) << o.form << " of a plain file failed";
        const std::string text = std::string("written through ") + o.form;
        EXPECT_EQ(write(o.fd, text.data(), text.size()), static_cast<ssize_t>(text.size()))
            << o.form;
        ASSERT_EQ(lseek(o.fd, 0, SEEK_SET), 0);
        // Zeroed and longer than the longest text, so the bytes read back are terminated and can
        // be turned into a string directly.
        char back[64] = {};
        EXPECT_EQ(read(o.fd, back, sizeof back), static_cast<ssize_t>(text.size())) << o.form;
        EXPECT_EQ(std::string(back), text) << o.form << ": the file did not read back";
        EXPECT_EQ(close(o.fd), 0) << o.form;
    }
    close(dir);

    // Pipe ends do not come from an open call, so they show that read, write and ioctl tell the
    // bus apart by descriptor. FIONREAD reports the three bytes still unread.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(write(ends[1], "abc", 3), 3);
    int pending = 0;
    EXPECT_EQ(ioctl(ends[0], FIONREAD, &pending), 0) << "An ioctl on a pipe did not pass through";
    EXPECT_EQ(pending, 3);
    char got[3];
    EXPECT_EQ(read(ends[0], got, 3), 3);
    close(ends[0]);
    close(ends[1]);

    // Both names begin with the full bus path, so matching on a prefix would take them for the
    // bus. Passed through, they fail to open.
    for (const char* nearMiss : {"/dev/i2c-1-not-a-bus", "/dev/i2c-1/"}) {
        const int fd = open(nearMiss, O_RDWR);
        EXPECT_LT(fd, 0) << nearMiss << " was taken for the bus";
        // Closing a descriptor that should not exist keeps this failure from also tripping the
        // count below.
        if (fd >= 0) {
            close(fd);
        }
    }

    EXPECT_EQ(close(bus), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "A descriptor was left open";
    EXPECT_TRUE(log.Transfers().empty()) << "Something other than the bus reached the bus log";
}

// Each transfer writes without reading and so gives one line: 4 times 2000 is 8000. Frames are
// unique per thread and transfer, which lets the log be checked for lost, doubled and mixed-up
// lines as well as for its size.
TEST(BusEmulator, FourThreadsMaking2000TransfersEachLogExactly8000WholeLines) {
    constexpr int kThreads = 4;
    constexpr int kTransfers = 2000;
    BusLog log;
    const int descriptors = OpenDescriptorCount();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kTransfers; ++i) {
                // Four bytes name the thread and the transfer.
                const std::vector<unsigned char> frame = {0xF2, static_cast<unsigned char>(t),
                                                          static_cast<unsigned char>(i >> 8),
                                                          static_cast<unsigned char>(i & 0xFF)};
                const int fd = open(kBus, O_RDWR | O_CLOEXEC);
                // Workers only bump an atomic counter on failure, and the main thread checks it
                // after joining them.
                if (fd < 0 || ioctl(fd, I2C_SLAVE, kModuleAddress) != 0 ||
                    write(fd, frame.data(), frame.size()) != 4 || close(fd) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0) << "Transfers failed under threads";
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "Descriptors were left open";

    const auto transfers = log.Transfers();
    EXPECT_EQ(transfers.size(), 8000u);
    std::set<unsigned long> seqs;
    // Counts lines by thread and transfer index. A line with the right bytes but a wrong result is
    // reported below and not counted here.
    std::map<std::pair<int, int>, int> seen;
    for (const BusTransfer& t : transfers) {
        seqs.insert(t.seq);
        if (t.bytes.size() == 4 && t.result == "ok") {
            ++seen[{t.bytes[1], t.bytes[2] * 256 + t.bytes[3]}];
        } else {
            ADD_FAILURE() << "Unexpected line " << t;
        }
    }
    // With one line per transfer, fewer distinct numbers than lines means a number was handed out
    // twice.
    EXPECT_EQ(seqs.size(), transfers.size()) << "Two transfers got the same number";
    int wrong = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kTransfers; ++i) {
            const auto it = seen.find({t, i});
            // wrong grows only for a missing or repeated transfer, because && skips the increment
            // otherwise. Reports stop after five, so a broken log does not flood the output with
            // thousands of messages; the first one already fails the test.
            if ((it == seen.end() || it->second != 1) && ++wrong <= 5) {
                ADD_FAILURE() << "Thread " << t << " transfer " << i << " was logged "
                              << (it == seen.end() ? 0 : it->second) << " times";
            }
        }
    }
}

// Makes three transfers around a fault aimed at the middle one. If the probe had number 10, the
// next transfers are 11, 12 and 13 and the fault is set for 12, so both neighbours must succeed.
TEST(BusEmulator, AFaultForTransferNHitsThatTransferAloneAndIsLogged) {
    const struct {
        const char* fault;
        const char* outcome;  // what the program sees of the N-th transfer
        const char* logged;
    } cases[] = {
        {"nodev", "open ENOENT", "nodev"}, {"busy", "select EBUSY", "busy"},
        {"nak", "write EREMOTEIO", "nak"}, {"short-write", "write short", "short"},
        {"read-fail", "read EIO", "eio"},  {"short-read", "read short", "short"},
    };
    BusLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fault " << c.fault);
        // Numbering runs on through the cases, so N is worked out afresh for each one. The probe
        // must be the last transfer before the three under test, or N would point at the wrong
        // one.
        const unsigned long n = SeqOfAProbeTransfer(log) + 2;
        log.Clear();
        BusFault fault(c.fault, n);
        EXPECT_EQ(RawTransfer(kZoomIn), "ok") << "Transfer N-1 was hit";
        EXPECT_EQ(RawTransfer(kZoomIn), c.outcome) << "Transfer N did not fail as asked";
        EXPECT_EQ(RawTransfer(kZoomIn), "ok") << "Transfer N+1 was hit";

        bool faultLogged = false;
        for (const BusTransfer& t : log.Transfers()) {
            // Transfer N can have more than one line: with read-fail its write is logged as ok and
            // its read as eio. One matching line is therefore enough, and N's other lines are
            // passed over.
            if (t.seq == n && t.result == c.logged) {
                faultLogged = true;
                if (std::string(c.fault) == "nodev" || std::string(c.fault) == "busy") {
                    EXPECT_TRUE(t.bytes.empty())
                        << "Bytes logged for a transfer that moved none: " << t;
                }
            } else if (t.seq != n) {
                EXPECT_EQ(t.result, "ok") << "A transfer other than N was logged as faulted: " << t;
            }
        }
        EXPECT_TRUE(faultLogged) << "The faulted transfer is not in the log as " << c.logged;
    }
}

// The SMBus transfers as the kernel's I2C core builds them from plain messages on an adapter
// like the Pi's, and the combined transfer: what reaches the wire, and what the caller gets.
TEST(BusEmulator, SmbusAndCombinedTransfersReachTheWireAsTheKernelBuildsThem) {
    BusLog log;
    const int fd = open(kBus, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, I2C_SLAVE, kModuleAddress), 0);

    const struct {
        const char* what;
        char readWrite;
        int size;
        // For block sizes the first byte is the length. {2, 0x30, 0x01} goes out as f2 30 01 in an
        // I2C block write, but as f2 02 30 01 in an SMBus block write, which sends the length too.
        // 0xEE marks bytes that a read has to overwrite.
        std::vector<unsigned char> data;  // the i2c_smbus_data bytes handed over
        // Quick transfers move no bytes, so their entry is the direction and a bare space. Send
        // byte carries the command itself, f2, while receive byte sends no command at all.
        std::vector<std::string> wire;    // direction and bytes of each logged message
    } cases[] = {
        {"quick write", I2C_SMBUS_WRITE, I2C_SMBUS_QUICK, {}, {"write "}},
        {"quick read", I2C_SMBUS_READ, I2C_SMBUS_QUICK, {}, {"read "}},
        {"send byte", I2C_SMBUS_WRITE, I2C_SMBUS_BYTE, {}, {"write f2"}},
        {"receive byte", I2C_SMBUS_READ, I2C_SMBUS_BYTE, {0xEE}, {"read 00"}},
        {"write byte", I2C_SMBUS_WRITE, I2C_SMBUS_BYTE_DATA, {0x30}, {"write f2 30"}},
        {"read byte", I2C_SMBUS_READ, I2C_SMBUS_BYTE_DATA, {0xEE}, {"write f2", "read 00"}},
        {"write word", I2C_SMBUS_WRITE, I2C_SMBUS_WORD_DATA, {0x30, 0x01}, {"write f2 30 01"}},
        {"read word",
         I2C_SMBUS_READ,
         I2C_SMBUS_WORD_DATA,
         {0xEE, 0xEE},
         {"write f2", "read 00 00"}},
        {"process call",
         I2C_SMBUS_WRITE,
         I2C_SMBUS_PROC_CALL,
         {0x30, 0x01},
         {"write f2 30 01", "read 00 00"}},
        {"I2C block write",
         I2C_SMBUS_WRITE,
         I2C_SMBUS_I2C_BLOCK_DATA,
         {2, 0x30, 0x01},
         {"write f2 30 01"}},
        {"SMBus block write",
         I2C_SMBUS_WRITE,
         I2C_SMBUS_BLOCK_DATA,
         {2, 0x30, 0x01},
         {"write f2 02 30 01"}},
        {"I2C block read",
         I2C_SMBUS_READ,
         I2C_SMBUS_I2C_BLOCK_DATA,
         {3, 0xEE, 0xEE, 0xEE},
         {"write f2", "read 00 00 00"}},
    };
    for (const auto& c : cases) {
        log.Clear();
        i2c_smbus_data data{};
        // i2c_smbus_data is a union, so bytes copied into block also fill byte and word. SMBus
        // sends a word low byte first, so on a little-endian host 30 01 keeps its order on the
        // wire.
        std::copy(c.data.begin(), c.data.end(), data.block);
        // 0xF2 is passed as the SMBus command, which is why it leads the written messages.
        i2c_smbus_ioctl_data request{static_cast<__u8>(c.readWrite), 0xF2,
                                     static_cast<__u32>(c.size), &data};
        errno = 0;
        EXPECT_EQ(ioctl(fd, I2C_SMBUS, &request), 0) << c.what << ": " << ErrorName(errno);
        std::vector<std::string> wire;
        for (const BusTransfer& t : log.Transfers()) {
            wire.push_back(t.direction + " " + Hex(t.bytes));
        }
        EXPECT_EQ(wire, c.wire) << c.what;
        // Leaves out the quick read, which returns nothing. A process call counts as a write here,
        // so its reply is checked only through the wire list.
        if (c.readWrite == I2C_SMBUS_READ && !c.data.empty()) {
            // An I2C block read keeps its length in block[0], so the comparison starts at
            // block[1]: with length 3 it covers three zero bytes.
            const std::size_t from = c.size == I2C_SMBUS_I2C_BLOCK_DATA ? 1 : 0;
            EXPECT_EQ(std::vector<unsigned char>(data.block + from, data.block + c.data.size()),
                      std::vector<unsigned char>(c.data.size() - from, 0))
                << c.what << ": the caller did not get the module's zero bytes";
        }
    }

    // Requests the Pi's adapter refuses, with the kernel's errors.
    i2c_smbus_data data{};
    // One more than the 32 bytes an SMBus block may hold. The refused requests share this data,
    // and the length matters to the oversized block write.
    data.block[0] = 33;
    const struct {
        const char* what;
        i2c_smbus_ioctl_data request;
        const char* error;
    } refused[] = {
        {"a block read whose length the device sends",
         {I2C_SMBUS_READ, 0xF2, I2C_SMBUS_BLOCK_DATA, &data},
         "EOPNOTSUPP"},
        {"a block longer than 32 bytes",
         {I2C_SMBUS_WRITE, 0xF2, I2C_SMBUS_I2C_BLOCK_DATA, &data},
         "EINVAL"},
        {"a size that does not exist", {I2C_SMBUS_WRITE, 0xF2, 99, &data}, "EINVAL"},
        {"no data where the size needs some",
         {I2C_SMBUS_WRITE, 0xF2, I2C_SMBUS_BYTE_DATA, nullptr},
         "EINVAL"},
    };
    for (const auto& r : refused) {
        auto request = r.request;
        errno = 0;
        EXPECT_EQ(ioctl(fd, I2C_SMBUS, &request), -1) << r.what;
        EXPECT_EQ(ErrorName(errno), r.error) << r.what;
    }

    // Combined: every message is sent in order until one is not acknowledged.
    log.Clear();
    unsigned char frame[] = {0xF2, 0x30, 0x00};
    unsigned char reply[2] = {0xEE, 0xEE};
    // Fields are address, flags, length and buffer, with flags 0 meaning a write. The third
    // message goes to an address where nothing answers, and the fourth would succeed if it were
    // sent.
    i2c_msg messages[] = {{kModuleAddress, 0, 3, frame},
                          {kModuleAddress, I2C_M_RD, 2, reply},
                          {0x1F, 0, 3, frame},
                          {kModuleAddress, 0, 3, frame}};
    // Covers the first two messages. On success the call returns how many messages were sent, not
    // how many bytes.
    i2c_rdwr_ioctl_data combined{messages, 2};
    EXPECT_EQ(ioctl(fd, I2C_RDWR, &combined), 2)
        << "Not the number of messages: " << ErrorName(errno);
    EXPECT_EQ(reply[0] | reply[1], 0);
    // Starts at the unanswered message. The whole call fails, and the log gains one nak line and
    // nothing for the fourth message.
    combined = {messages + 2, 2};
    errno = 0;
    EXPECT_EQ(ioctl(fd, I2C_RDWR, &combined), -1);
    EXPECT_EQ(ErrorName(errno), "EREMOTEIO");
    std::vector<std::string> wire;
    for (const BusTransfer& t : log.Transfers()) {
        wire.push_back(t.direction + " " + Hex(t.bytes) + " " + t.result);
    }
    EXPECT_EQ(wire, (std::vector<std::string>{"write f2 30 00 ok", "read 00 00 ok",
                                              "write f2 30 00 nak"}))
        << "A message after a missing acknowledge was sent";
    // I2C_RDWR_IOCTL_MAX_MSGS is 42, so this makes 43 copies of the first message, one past the
    // limit.
    std::vector<i2c_msg> tooMany(I2C_RDWR_IOCTL_MAX_MSGS + 1, messages[0]);
    combined = {tooMany.data(), static_cast<__u32>(tooMany.size())};
    errno = 0;
    EXPECT_EQ(ioctl(fd, I2C_RDWR, &combined), -1);
    EXPECT_EQ(ErrorName(errno), "EINVAL") << "More than 42 messages were taken";
    close(fd);
}

// Only what the module acknowledged whole reaches the camera module model.
TEST(BusEmulator, FramesTheModuleTakesWholeReachTheCameraModuleAndNoOthers) {
    camera_module::SharedModule module;
    // The test sees frames arrive only through state shared with the emulator, so without sharing
    // the reads below would prove nothing.
    ASSERT_TRUE(module.IsShared()) << "The test's state file cannot be used";
    const std::vector<unsigned char> mirrorOn = {0xF2, 0x30, 0x01};
    const std::vector<unsigned char> mirrorOff = {0xF2, 0x30, 0x00};
    // Shows that a good frame gets through before any case claims that one did not.
    ASSERT_EQ(RawTransfer(mirrorOff), "ok");
    ASSERT_FALSE(module.Read().mirror) << "The module did not take mirror off";

    const struct {
        const char* fault;
        std::vector<unsigned char> frame;
        // Whether the module should act on the frame. The four-byte frame begins like mirror on,
        // yet must not be taken as that command with a byte left over.
        bool reaches;
    } cases[] = {
        {"nak", mirrorOn, false},
        {"short-write", mirrorOn, false},
        {"read-fail", mirrorOn, true},  // the write went through before the read failed
        {"", {0xF2, 0x30, 0x01, 0x00}, false},
        {"", mirrorOn, true},
    };
    for (const auto& c : cases) {
        // Mirror goes back to off before each case, so finding it on means this case's frame
        // arrived. The reset is itself a frame the module takes, so it must come before the count
        // is read.
        ASSERT_EQ(RawTransfer(mirrorOff), "ok");
        const std::uint32_t before = module.Read().framesTaken;
        {
            // Given no transfer number, the fault hits every transfer while it lives. The inner
            // scope ends it before the next case sends its reset frame.
            BusFault fault(c.fault);
            RawTransfer(c.frame);
        }
        const auto s = module.Read();
        EXPECT_EQ(s.mirror, c.reaches) << "fault '" << c.fault << "', " << Hex(c.frame);
        // The count also catches a frame that was taken but left mirror as it was, which the check
        // above would miss.
        EXPECT_EQ(s.framesTaken, before + (c.reaches ? 1 : 0))
            << "fault '" << c.fault << "', " << Hex(c.frame);
    }
}

// A sanity check of the hot path that times nothing: the fullest transfer, logged, asks the
// heap for nothing.
TEST(BusEmulator, ALoggedTransferAllocatesNoHeapMemory) {
    BusLog log;
    ASSERT_EQ(RawTransfer(kZoomIn), "ok");  // the first one looks up the C library's functions
    constexpr int kTransfers = 100;
    int failures = 0;
    StartCountingAllocations();
    // The calls are made directly and failures merely counted, because building result strings or
    // test messages inside the counted stretch could add allocations that are not the emulator's.
    for (int i = 0; i < kTransfers; ++i) {
        unsigned char reply[3];
        const int fd = open(kBus, O_RDWR);
        if (fd < 0 || ioctl(fd, I2C_SLAVE, kModuleAddress) != 0 ||
            write(fd, kZoomIn.data(), kZoomIn.size()) != 3 || read(fd, reply, 3) != 3 ||
            close(fd) != 0) {
            ++failures;
        }
    }
    // Counting must stop before the checks, since reading the log into vectors and strings uses
    // the heap.
    const long allocations = StopCountingAllocations();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocations, 0) << "Transfers asked the heap for memory";
    // A write and a read for each of the 100 counted transfers and for the one made beforehand:
    // 202 lines.
    EXPECT_EQ(log.Transfers().size(), 2u * (kTransfers + 1)) << "Not every transfer was logged";
}

}  // namespace
