// The module shared through its state file: several mappings and processes see one module,
// readers never see half an update, and a file that cannot be used leaves each process a
// private module and one line on stderr.

#include "tools/camera_module/shared_module.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/files.h"

namespace {

using camera_module::SharedModule;

// Sending this frame again leaves the mirror as it is, so the tests that send it many times rely
// on framesTaken to see whether each one arrived.
const std::uint8_t kMirrorOn[] = {0xF2, 0x30, 0x01};

constexpr const char* kStateFile = "camera-module";

// Runs body in a child process with stderr going to a file; returns the child's exit status
// and what it wrote to stderr.
int InChild(const std::function<int()>& body, std::string* stderrText) {
    ScratchDirectory scratch;
    const std::string errPath = scratch.File("stderr");
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errFd < 0) {
        ADD_FAILURE() << "Cannot make a file for the child's stderr";
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(errFd, STDERR_FILENO);
        // _exit skips destructors and exit handlers, so the child's copy of scratch does not
        // delete the folder the parent is about to read, and the test framework does not finish a
        // second time. It also leaves stdio buffers unflushed, which suits stderr because that
        // stream is unbuffered.
        _exit(body());
    }
    close(errFd);
    int status = 0;
    // The file is read only after the child has ended, so its text is complete.
    waitpid(child, &status, 0);
    *stderrText = ReadFile(errPath);
    // A child ended by a signal has no exit status; -1 stands for it and cannot be mistaken for
    // the 0 that means success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SharedCameraModule, TwoMappingsAndAnotherProcessSeeOneModuleThatOutlivesThemAll) {
    ScratchDirectory folder;
    const std::string path = folder.File(kStateFile);
    {
        SharedModule panel(path);
        SharedModule viewer(path);
        ASSERT_TRUE(panel.IsShared());
        ASSERT_TRUE(viewer.IsShared());
        ASSERT_TRUE(panel.Apply(kMirrorOn, sizeof kMirrorOn));
        EXPECT_TRUE(viewer.Read().mirror) << "A second mapping does not see the frame";

        std::string childErr;
        const int status = InChild(
            [&] {
                // The child opens the path itself instead of using the mappings it inherited
                // through fork, so it goes the way an unrelated program would.
                SharedModule tool(path);
                const std::uint8_t flipOn[] = {0xF2, 0x31, 0x01};
                // The flip frame is sent only once the child has seen the mirror set by its
                // parent, so status 0 proves both directions: reading the parent's frame and
                // having its own taken.
                return tool.IsShared() && tool.Read().mirror && tool.Apply(flipOn, 3) ? 0 : 1;
            },
            &childErr);
        EXPECT_EQ(status, 0) << "Another process did not see the module: " << childErr;
        // viewer was mapped before the child existed, so the frame must reach it through the
        // mapping it already holds.
        EXPECT_TRUE(viewer.Read().flip) << "Another process's frame did not reach the module";
    }
    // The objects above are gone by now, so the state can only come from the file. Mirror came
    // from this process and flip from the child, and both must have lasted.
    SharedModule later(path);
    EXPECT_TRUE(later.Read().mirror && later.Read().flip)
        << "The module lost its state when no program had it open";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "The state file is open to other users";
}

TEST(SharedCameraModule, ThreadsThatAllMakeTheFileAtOnceAllGetTheOneModule) {
    // The race to create exists only while there is no file, so each round needs a new folder, and
    // several rounds raise the chance of an awkward overlap.
    for (int round = 0; round < 20; ++round) {
        ScratchDirectory folder;
        const std::string path = folder.File(kStateFile);
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::atomic<int> shared{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                ++ready;
                // Holds the threads until the last has started, so that they reach the constructor
                // close together instead of one after the other.
                while (ready.load() < kThreads) {
                    std::this_thread::yield();
                }
                SharedModule module(path);
                // Adds 1 only for a thread whose module is shared and took the frame, so a full
                // count is kThreads.
                shared += module.IsShared() && module.Apply(kMirrorOn, sizeof kMirrorOn);
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        ASSERT_EQ(shared.load(), kThreads) << "A thread was left with a module of its own";
        // A thread may believe its module is shared and still hold a file that another thread has
        // replaced. Its frame would then be missing here: eight threads with one frame each must
        // leave a count of 8 in the file that remains.
        EXPECT_EQ(SharedModule(path).Read().framesTaken, static_cast<std::uint32_t>(kThreads))
            << "The threads made more than one module";
    }
}

// Applies frame over and over for a while; returns how many times the module took it.
long Hammer(SharedModule& module, const std::uint8_t* frame, std::uint64_t untilNs) {
    long taken = 0;
    // The end is a moment on the clock, not a number of rounds, so two callers given the same
    // untilNs overlap until the end whatever their speed.
    while (camera_module::MonotonicNowNs() < untilNs) {
        taken += module.Apply(frame, 3);
    }
    return taken;
}

TEST(SharedCameraModule, ReadersNeverSeeHalfAnUpdateAndWritersOfTwoProcessesLoseNoFrame) {
    ScratchDirectory folder;
    const std::string path = folder.File(kStateFile);
    SharedModule module(path);
    ASSERT_TRUE(module.IsShared());
    constexpr std::uint64_t kWhile = 400000000;  // ns; long enough for many overlaps

    // Each frame sets the go-to position's low byte to the count of frames taken: the two
    // fields lie at the two ends of the state, written first and last, so a read that a write
    // overtakes breaks their relation.
    const std::uint32_t base = module.Read().framesTaken;
    std::atomic<bool> writing{true};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            // Each reader has its own mapping, as a separate program would.
            SharedModule reader(path);
            while (writing.load()) {
                const auto s = reader.Read();
                // After 300 frames the count's low byte is 44, and so is the low byte sent with
                // frame 300. This holds only while a single writer is at work and each of its
                // frames is taken, which is why the contest between two processes starts after the
                // readers have ended.
                torn += ((s.framesTaken - base) & 0xFF) != (s.zoomGoToPosition & 0xFF);
                ++reads;
            }
        });
    }
    {
        SharedModule writer(path);
        const std::uint64_t until = camera_module::MonotonicNowNs() + kWhile;
        // Counting starts at 1 because the first frame taken raises framesTaken to base + 1;
        // starting at 0 would make each later read look torn.
        for (std::uint32_t i = 1; camera_module::MonotonicNowNs() < until; ++i) {
            const std::uint8_t low[] = {0xF2, 0x02, static_cast<std::uint8_t>(i)};
            writer.Apply(low, 3);
        }
    }
    // Cleared only once the writer is done, so the readers overlap with the whole run of writes.
    writing = false;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0) << "Readers saw half an update in " << torn << " of " << reads;

    // Two processes writing at once, from the same instant on: every frame taken counts.
    const std::uint32_t before = module.Read().framesTaken;
    // A start 50 ms ahead gives the thread and the forked child time to get ready; both then wait
    // for the same moment on the clock.
    const std::uint64_t from = camera_module::MonotonicNowNs() + 50000000;
    std::atomic<long> takenHere{0};
    // InChild does not return until the child has ended, so this process has to do its own writing
    // on a thread for the two to overlap.
    std::thread here([&] {
        while (camera_module::MonotonicNowNs() < from) {
        }
        takenHere = Hammer(module, kMirrorOn, from + kWhile);
    });
    std::string childOutput;
    InChild(
        [&] {
            SharedModule other(path);
            while (camera_module::MonotonicNowNs() < from) {
            }
            // The count goes through stderr because an exit status keeps only eight bits.
            std::fprintf(stderr, "%ld\n", Hammer(other, kMirrorOn, from + kWhile));
            return 0;
        },
        &childOutput);
    here.join();
    // atol gives 0 for empty text or text that does not start with a number, so a child that
    // failed is caught by the next check.
    const long takenThere = std::atol(childOutput.c_str());
    EXPECT_GT(takenThere, 0) << childOutput;
    // Each side counts what the module told it was taken. With 1000 here and 900 there the shared
    // count must rise by 1900; two updates that overwrote each other would leave it lower.
    EXPECT_EQ(module.Read().framesTaken - before, takenHere + takenThere)
        << "Frames of two processes writing at once were lost";
}

TEST(SharedCameraModule, AFileThatCannotBeUsedLeavesAPrivateModuleAndOneLineOnStderr) {
    const struct {
        const char* what;
        std::function<std::string(const ScratchDirectory&)> prepare;  // returns the path to use
        const char* reason;
    } cases[] = {
        {"missing folder", [](const ScratchDirectory& f) { return f.File("no-such-folder/state"); },
         "cannot open its folder"},
        {"a folder in the file's place",
         [](const ScratchDirectory& f) {
             mkdir(f.File(kStateFile).c_str(), 0700);
             return f.File(kStateFile);
         },
         "Is a directory"},
        {"truncated",
         [](const ScratchDirectory& f) {
             { SharedModule(f.File(kStateFile)); }
             // Starts from a file the module made itself, so the missing tail is the only thing
             // wrong with it.
             EXPECT_EQ(truncate(f.File(kStateFile).c_str(), 40), 0);
             return f.File(kStateFile);
         },
         "truncated"},
        {"another version",
         [](const ScratchDirectory& f) {
             { SharedModule(f.File(kStateFile)); }
             const int fd = open(f.File(kStateFile).c_str(), O_WRONLY);
             const std::uint32_t version = 99;
             // Overwrites just the four bytes at offset 8. The eight before them stay, so the file
             // is still recognised as a state file and the version is what gets reported.
             EXPECT_EQ(pwrite(fd, &version, sizeof version, 8), 4);
             close(fd);
             return f.File(kStateFile);
         },
         "from another version"},
        {"not a state file",
         [](const ScratchDirectory& f) {
             std::ofstream(f.File(kStateFile)) << std::string(160, 'x');
             // The stream creates the file with a mode that depends on the umask. Setting 0600,
             // the mode of the module's own file, leaves the contents as the only reason to refuse
             // it.
             chmod(f.File(kStateFile).c_str(), 0600);
             return f.File(kStateFile);
         },
         "not a camera module state file"},
    };
    for (const auto& c : cases) {
        ScratchDirectory folder;
        // Runs in the parent before the child starts, so whatever the preparation prints stays out
        // of the text that is checked.
        const std::string path = c.prepare(folder);
        std::string err;
        const int status = InChild(
            [&] {
                SharedModule first(path);
                // A second module on the same bad path must not print the line again, and must not
                // see the first one's mirror: each falls back to a state of its own.
                SharedModule second(path);
                // Each is a working module of its own.
                const bool works = first.Apply(kMirrorOn, sizeof kMirrorOn) &&
                                   first.Read().mirror && !second.Read().mirror;
                return !first.IsShared() && !second.IsShared() && works ? 0 : 1;
            },
            &err);
        EXPECT_EQ(status, 0) << c.what << ": no working private module";
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1)
            << c.what << ": not one line on stderr:\n"
            << err;
        EXPECT_NE(err.find(path), std::string::npos)
            << c.what << ": the line does not name " << path << ":\n"
            << err;
        EXPECT_NE(err.find(c.reason), std::string::npos)
            << c.what << ": the line does not say \"" << c.reason << "\":\n"
            << err;
    }
}

TEST(SharedCameraModule, TheDefaultPlaceIsMadeUnderTheRuntimeFolderOrElseInTmp) {
    ScratchDirectory folder;
    const std::string runtime = folder.File("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    std::string err;
    // Run in a child so that the changed environment does not reach the other tests.
    const int status = InChild(
        [&] {
            const ScopedEnvironment defaultPlace(
                {{camera_module::kStateFileVariable, std::nullopt}, {"XDG_RUNTIME_DIR", runtime}});
            const std::string expected = runtime + "/vezevizevovar/camera-module";
            if (camera_module::StateFilePath() != expected) {
                return 1;
            }
            // Only the runtime folder exists so far, so the module has to make the vezevizevovar
            // folder itself; the mode checked below is the one it chose.
            SharedModule module;
            if (!module.IsShared() || module.Path() != expected) {
                return 2;
            }
            struct stat st {};
            if (stat((runtime + "/vezevizevovar").c_str(), &st) != 0 ||
                (st.st_mode & 0777) != 0700) {
                return 3;
            }
            const ScopedEnvironment noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
            const std::string fallback =
                "/tmp/vezevizevovar-camera-module-" + std::to_string(geteuid());
            // Only the path is compared and no module is opened, so the test leaves nothing in
            // /tmp. The effective user id in the name keeps users of that common folder apart.
            return camera_module::StateFilePath() == fallback ? 0 : 4;
        },
        &err);
    EXPECT_EQ(status, 0) << "1: wrong path, 2: not shared, 3: folder not private, 4: wrong "
                            "fallback\n"
                         << err;
}

}  // namespace
