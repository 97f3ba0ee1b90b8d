// The installed viewer, run as the control panel runs it, in an X server of the test's own
// and against the emulated camera, which numbers every frame in a code that a saved snapshot
// still carries.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <thread>

#include "environment.h"
#include "files.h"
#include "frame_code_mat.h"
#include "process.h"
#include "screen_watcher.h"
#include "wait.h"
#include "x_server.h"

namespace {

// The tests run the installed program at this absolute path, so the viewer must be installed
// before they can start it.
const char* const kViewer = "/usr/share/vezevizevovar/viewer/Orvix";
// Windows are looked up by this title, both to give the viewer the keyboard and to check that its
// window is gone, so it has to follow the title the viewer sets.
const char* const kWindowTitle = "Halvern Vision Engineering: Image viewer";
// A bare file name: the viewer writes it relative to its working directory, and SnapshotPath()
// joins it to workDir_.
const char* const kSnapshotName = "snapshotTest3_120821.jpg";
// This text and the hint below are compared whole, so the leading blank and the closing newline
// are part of what is tested.
const char* const kNoCameraError = " Error ! camera could not be opened\n";
const char* const kNoCameraHint = " check if the camera is connected to the Raspberry Pi board\n";
constexpr int kRequestedWidth = 960;
constexpr int kRequestedHeight = 720;

// Counts newline characters, so a last line without its newline is left out: "a\nb" gives 1 and an
// empty text gives 0.
int CountLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Lists one level only. Hidden files are included and "." and ".." are not, so a temporary file
// left by the viewer shows up whatever its name.
std::set<std::string> Entries(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Puts a blank before each name, so {"a", "b"} becomes " a b" and a message can append the result
// straight after a colon.
std::string Describe(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += " " + name;
    }
    return text.empty() ? " (nothing)" : text;
}

// Uses lstat, which does not follow links: a symbolic link gives false even when it points to a
// regular file.
bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Turns `directory` read-only for everybody, root included: a read-only bind mount where the
// test may mount (it runs in a private mount namespace), else no write permission. False when
// the directory is still writable.
bool MakeReadOnly(const std::string& directory) {
    // The directory is first bound onto itself, because the read-only flag of a bind mount takes
    // effect only when an existing mount is remounted.
    const bool mounted =
        mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted || mount(nullptr, directory.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                          nullptr) != 0) {
        // Reached when either mount call fails. Permission bits do not stop root, which is why the
        // result is decided by the probe below and not by this call.
        chmod(directory.c_str(), 0555);
    }
    const std::string probe = directory + "/probe";
    // O_EXCL makes the open succeed only if it creates the file, so success proves that a new file
    // can still be made here.
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        return true;
    }
    close(fd);
    unlink(probe.c_str());
    return false;
}

// Takes off every mount stacked on the directory, be it the read-only bind or the small tmpfs,
// until umount2 fails because none is left. MNT_DETACH works even while a process still has the
// directory in use. The chmod comes last because it would fail on a read-only mount. For the empty
// path left by a SetUp that stopped early, both calls fail and change nothing.
void UndoReadOnly(const std::string& directory) {
    while (umount2(directory.c_str(), MNT_DETACH) == 0) {
    }
    chmod(directory.c_str(), 0755);
}

// Fixture for the tests that run the real program. A test calls Start(), waits for the window,
// sends keys, and judges the viewer by its snapshot file, its two output files and its exit
// status. The display, the scratch directory and the process are members, and googletest builds a
// new fixture for each test, so no test sees another's keys or files.
class InstalledViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xServer_.Running()) << "could not start an X server of the test's own (Xvfb)";
        ASSERT_FALSE(scratch_.Path().empty()) << "could not make a scratch directory";
        // The library is named by the environment the tests are started in; Start() preloads it
        // into the viewer so that it answers for the camera.
        emulator_ = EnvironmentValue("VV_VIDEO_EMULATOR");
        ASSERT_FALSE(emulator_.empty())
            << "VV_VIDEO_EMULATOR must name the emulated camera library";
        workDir_ = scratch_.File("work");
        ASSERT_EQ(mkdir(workDir_.c_str(), 0755), 0) << "could not make the working directory";
    }

    // Runs even after a failed assertion, so a mount made by a test is taken off before the
    // members are destroyed.
    void TearDown() override { UndoReadOnly(workDir_); }

    // Starts the viewer as the panel does: no arguments, in the working directory.
    void Start(const EnvironmentChanges& extra = {}, bool mergedOutput = false) {
        // These defaults shut out the desktop the tests are started from: the viewer gets the
        // private X server, no Wayland or Qt platform choice, and no camera fault unless a test
        // asks for one. An entry of std::nullopt leaves the variable unset.
        EnvironmentChanges environment{
            {"DISPLAY", xServer_.Name()},      {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt}, {"XDG_SESSION_TYPE", std::nullopt},
            {"LD_PRELOAD", emulator_},         {"OPENCV_VIDEOIO_PRIORITY_LIST", "V4L2"},
            {"VIDEO_EMU_FAULT", std::nullopt},
        };
        // Applied after the defaults so that a test's entry wins: {"DISPLAY", std::nullopt} in
        // `extra` takes away the display set above.
        for (const auto& [name, value] : extra) {
            environment[name] = value;
        }
        // A second Start() in one test replaces the earlier process object and uses the same
        // output paths, so what the first run printed must be checked before it.
        viewer_ = std::make_unique<ChildProcess>(std::vector<std::string>{kViewer}, environment,
                                                 workDir_, OutPath(), ErrPath(), mergedOutput);
        ASSERT_TRUE(viewer_->Started()) << "could not start " << kViewer;
    }

    // Both output files lie in the scratch directory and outside workDir_, so they do not count
    // when a test lists the working directory, and can be written when that is read-only or full.
    std::string OutPath() const { return scratch_.File("stdout"); }
    std::string ErrPath() const { return scratch_.File("stderr"); }
    std::string Out() const { return ReadFile(OutPath()); }
    std::string Err() const { return ReadFile(ErrPath()); }
    std::string SnapshotPath() const { return workDir_ + "/" + kSnapshotName; }

    std::optional<std::string> ViewerWindow() { return FindWindow(xServer_.Name(), kWindowTitle); }

    // Waits for the viewer's window and gives it the keyboard; empty if it never came.
    std::string WaitForWindowWithFocus() {
        return FocusWindow(xServer_.Name(), kWindowTitle, [this] { return viewer_->Running(); })
            .value_or("");
    }

    // What the viewer left behind, for a failure message.
    std::string Account() {
        const auto status = viewer_->WaitForExitIfEnded();
        const std::string state = status ? "the viewer ended with " + DescribeStatus(*status)
                                         : "the viewer is still running";
        return state + "; its standard error:\n" + Err() + DescribeDisplay(xServer_.Name());
    }

    // Sends one xdotool command made of all the arguments. An empty list is allowed and does
    // nothing, for keystrokes that have nothing to release. The assertion ends this helper, not
    // the test that called it.
    void Keys(const std::vector<std::string>& args) {
        if (!args.empty()) {
            ASSERT_TRUE(Xdotool(xServer_.Name(), args)) << "xdotool could not send the keys";
        }
    }

    // For a snapshot that did not come: what the name holds, and the viewer's account.
    std::string SnapshotAccount() {
        struct stat status {};
        std::string held = "nothing";
        // lstat looks at the name itself, so a link is reported as a link instead of as the file
        // it points to.
        if (lstat(SnapshotPath().c_str(), &status) == 0) {
            if (S_ISLNK(status.st_mode)) {
                held = "a symbolic link";
            } else {
                // imread gives an empty matrix for a file it cannot decode, which separates "not a
                // picture" from a picture whose frame code cannot be read.
                const cv::Mat picture = cv::imread(SnapshotPath(), cv::IMREAD_COLOR);
                std::uint32_t number = 0;
                held = "a file of " + std::to_string(status.st_size) + " bytes, " +
                       (picture.empty()                              ? "not a picture"
                        : frame_code::Decode(picture, &number) ? "frame " + std::to_string(number)
                                                                     : "its frame code unreadable");
            }
        }
        return "; the snapshot's name holds " + held + " (the folder:" + Describe(Entries(workDir_)) +
               "); " + Account();
    }

    // The frame number in the snapshot file once `accept` likes it, or nothing if no such
    // snapshot appears.
    std::optional<std::uint32_t> WaitForSnapshot(const std::function<bool(std::uint32_t)>& accept) {
        std::optional<std::uint32_t> found;
        WaitFor(
            [&] {
                cv::Mat picture;
                // exists() follows links, so a dangling link at the name is passed over here and
                // no read is tried.
                if (std::filesystem::exists(SnapshotPath())) {
                    picture = cv::imread(SnapshotPath(), cv::IMREAD_COLOR);
                }
                std::uint32_t number = 0;
                if (!picture.empty() && frame_code::Decode(picture, &number) && accept(number)) {
                    // The size is kept only together with an accepted number, so after a
                    // successful wait it belongs to the snapshot whose number is returned.
                    snapshotSize_ = picture.size();
                    found = number;
                }
                return found.has_value();
            },
            kPatience, std::chrono::milliseconds(50));
        return found;
    }

    bool WaitForErrorLine() {
        // A line counts once its newline has arrived, so a message that is only partly written
        // does not end the wait.
        return WaitFor([this] { return CountLines(Err()) > 0; }, kPatience,
                       std::chrono::milliseconds(50));
    }

    // One Esc press, whichever of the pass's two polls it reaches, ends the viewer cleanly.
    void EndWithOneEsc() {
        // Sends a single press and does not repeat it: a viewer that misses the key fails the test
        // instead of getting a second chance.
        Keys({"key", "Escape"});
        const auto status = viewer_->WaitForExit();
        ASSERT_TRUE(status) << "the viewer was still running after one Esc";
        // WIFEXITED has to be tested first, because WEXITSTATUS means something only for a process
        // that was not ended by a signal.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "Esc must end the viewer with exit status 0, got " << DescribeStatus(*status);
        EXPECT_FALSE(ViewerWindow()) << "the window is still there after the viewer ended";
    }

    // Call this after the viewer has ended; before that, a message could still follow the check.
    void ExpectSilence() {
        EXPECT_EQ(Out(), "") << "a normal run must print nothing on standard output";
        EXPECT_EQ(Err(), "") << "a normal run must print nothing on standard error";
    }

    PrivateXServer xServer_;
    ScratchDirectory scratch_;
    std::string emulator_;
    std::string workDir_;
    // Declared after the X server and the scratch directory, hence destroyed before them: the
    // process object goes while the display and folder it used still exist.
    std::unique_ptr<ChildProcess> viewer_;
    cv::Size snapshotSize_;
};

TEST_F(InstalledViewer, ShowsTheLivePictureAndEndsOnASingleEsc) {
    Start();
    const std::string window = WaitForWindowWithFocus();
    ASSERT_FALSE(window.empty()) << "no window titled \"" << kWindowTitle
                                 << "\" appeared: " << Account();
    ScreenWatcher screen(xServer_.Name());
    // A window alone would also pass with a frozen picture; several changes on the screen show
    // that frames keep flowing.
    EXPECT_TRUE(screen.WaitForNewPictures(5)) << "the window's picture does not move";
    EndWithOneEsc();
    ExpectSilence();
    // Checked after the exit, so a snapshot written at any time during the run would be found.
    EXPECT_FALSE(std::filesystem::exists(SnapshotPath())) << "a snapshot was written without S";
}

TEST_F(InstalledViewer, ASecondSnapshotOverwritesTheFirstWithANewerFrame) {
    Start();
    ASSERT_FALSE(WaitForWindowWithFocus().empty())
        << "the viewer's window did not appear: " << Account();
    ScreenWatcher screen(xServer_.Name());

    // "keydown" leaves Shift pressed after the command, and it is released only once the snapshot
    // is seen. A viewer that asks for the state of the keyboard when it handles the 's' then still
    // finds Shift held.
    Keys({"keydown", "shift", "key", "s"});
    const auto first = WaitForSnapshot([](std::uint32_t) { return true; });
    Keys({"keyup", "shift"});
    ASSERT_TRUE(first) << "Shift+S wrote no snapshot with a readable frame number" << SnapshotAccount();
    // Lets the stream move on before the next key, so that the second snapshot can hold a
    // different frame.
    ASSERT_TRUE(screen.WaitForNewPictures(2)) << "the picture stopped after the first snapshot";

    Keys({"keydown", "shift", "key", "s"});
    // Accepts any other number and not only a greater one. With a first frame of 12, a file still
    // holding 12 keeps the wait going, while a 9 ends it and then fails the comparison below with
    // a message that names the real problem.
    const auto second = WaitForSnapshot([&](std::uint32_t n) { return n != *first; });
    Keys({"keyup", "shift"});
    ASSERT_TRUE(second) << "the second Shift+S did not replace the snapshot" << SnapshotAccount();
    EXPECT_GT(*second, *first) << "the second snapshot holds an older frame than the first";
    EndWithOneEsc();
    ExpectSilence();
    // The set must match exactly, so a temporary file left beside the snapshot fails the test.
    EXPECT_EQ(Entries(workDir_), std::set<std::string>{kSnapshotName})
        << "the working directory holds more than the snapshot:" << Describe(Entries(workDir_));
    struct stat status {};
    ASSERT_EQ(stat(SnapshotPath().c_str(), &status), 0);
    // The mask can only be read by setting another, so it is put back at once. A child process
    // inherits it: with a mask of 022 the snapshot must have 0666 & ~022 = 0644, and a file
    // created with 0600 would fail.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask)
        << "the snapshot must get the permissions of any new file, not a private file's";
}

// Keys pressed, then held while the test waits for the viewer, then let go.
struct Keystroke {
    // Becomes the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> press;
    std::vector<std::string> release;
};

// googletest finds this through the argument's type and uses it to print the parameter. Without
// it, a failure would show the raw bytes of the struct. It has to stay in the same namespace as
// the type.
void PrintTo(const Keystroke& keystroke, std::ostream* out) { *out << keystroke.name; }

std::string KeystrokeName(const ::testing::TestParamInfo<Keystroke>& info) {
    return info.param.name;
}

// WithParamInterface adds GetParam() to a fixture that already derives from ::testing::Test.
class UpperCaseS : public InstalledViewer, public ::testing::WithParamInterface<Keystroke> {};

TEST_P(UpperCaseS, WritesTheFrameOfThatPassIntoTheWorkingDirectory) {
    Start();
    ASSERT_FALSE(WaitForWindowWithFocus().empty())
        << "the viewer's window did not appear: " << Account();
    Keys(GetParam().press);
    // Any number will do, because the working directory starts empty and a file at this name can
    // only come from this run.
    const auto number = WaitForSnapshot([](std::uint32_t) { return true; });
    Keys(GetParam().release);
    ASSERT_TRUE(number) << "upper-case S wrote no snapshot with a readable frame number"
                        << SnapshotAccount();
    // The emulated camera counts from 0 at each stream start; the window had shown frames
    // before the key, so a real frame of this run has a small, non-zero number.
    EXPECT_GT(*number, 0u) << "the snapshot holds no frame the viewer read";
    EXPECT_LT(*number, 1000000u) << "the snapshot's frame number is garbage";
    // WaitForSnapshot stored this size along with the number it returned.
    EXPECT_EQ(snapshotSize_, cv::Size(kRequestedWidth, kRequestedHeight))
        << "the snapshot is not of the size the viewer asks the camera for";
    EndWithOneEsc();
    ExpectSilence();
}

// Two ways to type a capital S. Caps Lock is a toggle, so its release is a second press that
// switches it off again.
INSTANTIATE_TEST_SUITE_P(
    Keys, UpperCaseS,
    ::testing::Values(Keystroke{"ShiftAndS", {"keydown", "shift", "key", "s"}, {"keyup", "shift"}},
                      Keystroke{
                          "CapsLockThenS", {"key", "Caps_Lock", "key", "s"}, {"key", "Caps_Lock"}}),
    KeystrokeName);

// The counterpart of UpperCaseS: here the key arrives as a lower-case s and no file may appear.
class LowerCaseS : public InstalledViewer, public ::testing::WithParamInterface<Keystroke> {};

TEST_P(LowerCaseS, WritesNothing) {
    Start();
    ASSERT_FALSE(WaitForWindowWithFocus().empty())
        << "the viewer's window did not appear: " << Account();
    ScreenWatcher screen(xServer_.Name());
    Keys(GetParam().press);
    // A few more pictures mean the loop has gone round with the key; an Esc sent sooner
    // could reach the same poll and hide it.
    const bool moved = screen.WaitForNewPictures(3);
    // The result of the wait is kept and asserted only after this, so the keys are let go even
    // when the picture stopped.
    Keys(GetParam().release);
    ASSERT_TRUE(moved) << "the picture stopped after the key";
    EndWithOneEsc();
    EXPECT_FALSE(std::filesystem::exists(SnapshotPath())) << "lower-case s wrote a snapshot";
    ExpectSilence();
}

// Shift cancels Caps Lock for letters, so the second row types a lower-case s although Shift is
// held. A viewer that looked at Shift alone would write a snapshot there.
INSTANTIATE_TEST_SUITE_P(Keys, LowerCaseS,
                         ::testing::Values(Keystroke{"PlainS", {"key", "s"}, {}},
                                           Keystroke{
                                               "CapsLockWithShiftAndS",
                                               {"key", "Caps_Lock", "keydown", "shift", "key", "s"},
                                               {"keyup", "shift", "key", "Caps_Lock"}}),
                         KeystrokeName);

TEST_F(InstalledViewer, ReportsASnapshotItCannotWriteOnceAndRunsOn) {
    // Has to come before Start(): a process already working in the directory would stay on the
    // mount underneath and could go on writing there.
    ASSERT_TRUE(MakeReadOnly(workDir_))
        << "the test could not make the working directory read-only";
    Start();
    ASSERT_FALSE(WaitForWindowWithFocus().empty())
        << "the viewer's window did not appear: " << Account();
    Keys({"keydown", "shift", "key", "s"});
    // No file can be waited for here, so the error line is the sign that the viewer has handled
    // the key.
    const bool reported = WaitForErrorLine();
    Keys({"keyup", "shift"});
    ASSERT_TRUE(reported) << "a snapshot that could not be written was not reported";
    // Created after the error was seen, so the pictures it reports were shown after the failed
    // write.
    ScreenWatcher screen(xServer_.Name());
    EXPECT_TRUE(screen.WaitForNewPictures(2)) << "the picture stopped after the failed snapshot";
    EndWithOneEsc();

    const std::string err = Err();
    // Counted after the viewer has ended, so a message repeated with each later frame would be
    // caught.
    EXPECT_EQ(CountLines(err), 1) << "expected one error line, got:\n" << err;
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_TRUE(err.rfind(" Error !", 0) == 0) << "the error line must begin with a blank: " << err;
    EXPECT_NE(err.find(kSnapshotName), std::string::npos)
        << "the error line must name the file: " << err;
    EXPECT_EQ(Out(), "");
}

// A symbolic link at the snapshot's name, as another user could leave in a shared folder.
struct LinkAtTheName {
    const char* name;
    // False leaves the link dangling; the test then expects the target still to be missing at the
    // end.
    bool targetExists;
};

void PrintTo(const LinkAtTheName& link, std::ostream* out) { *out << link.name; }

class SymlinkAtTheSnapshotName : public InstalledViewer,
                                 public ::testing::WithParamInterface<LinkAtTheName> {};

TEST_P(SymlinkAtTheSnapshotName, IsReplacedByTheSnapshotAndNotFollowed) {
    // Placed beside the working directory, so whatever the viewer writes through the link can be
    // told apart from what it writes under the snapshot's own name.
    const std::string elsewhere = scratch_.File("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    const std::string target = elsewhere + "/precious";
    const std::string precious = "a file the viewer must not touch\n";
    if (GetParam().targetExists) {
        std::ofstream(target) << precious;
    }
    ASSERT_EQ(symlink(target.c_str(), SnapshotPath().c_str()), 0) << "could not make the link";

    Start();
    ASSERT_FALSE(WaitForWindowWithFocus().empty())
        << "the viewer's window did not appear: " << Account();
    Keys({"keydown", "shift", "key", "s"});
    // imread follows links, so a snapshot written through the link would decode just as well. The
    // check on the name itself makes the wait end only when the link has been replaced by a real
    // file.
    const auto number =
        WaitForSnapshot([&](std::uint32_t) { return IsRegularFile(SnapshotPath()); });
    Keys({"keyup", "shift"});
    EXPECT_TRUE(number) << "the name did not become a snapshot of its own" << SnapshotAccount();
    if (GetParam().targetExists) {
        EXPECT_EQ(ReadFile(target), precious) << "the snapshot was written through the link";
    } else {
        EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was created";
    }
    // Counting the entries also catches a file created next to the target under another name.
    EXPECT_EQ(Entries(elsewhere).size(), GetParam().targetExists ? 1u : 0u)
        << "something was written in the link's folder:" << Describe(Entries(elsewhere));
    EndWithOneEsc();
    ExpectSilence();
    EXPECT_EQ(Entries(workDir_), std::set<std::string>{kSnapshotName})
        << "the working directory holds more than the snapshot:" << Describe(Entries(workDir_));
}

// The dangling row is a case of its own, because opening such a link for writing with O_CREAT
// creates the file it points to.
INSTANTIATE_TEST_SUITE_P(Links, SymlinkAtTheSnapshotName,
                         ::testing::Values(LinkAtTheName{"ToAnotherFile", true},
                                           LinkAtTheName{"Dangling", false}),
                         [](const ::testing::TestParamInfo<LinkAtTheName>& info) {
                             return std::string(info.param.name);
                         });

// A write that stops part way, here on a full disk, stands also for a viewer killed in the
// middle of one: in both the name must keep the old snapshot whole.
TEST_F(InstalledViewer, KeepsTheOldSnapshotWholeWhenTheDiskIsFull) {
    // Mounted before Start() so that the viewer's working directory lies on the small file system.
    // One mebibyte has to hold the first snapshot and still be quick to fill; TearDown() takes the
    // mount off.
    ASSERT_EQ(mount("tmpfs", workDir_.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0)
        << "could not mount a small file system on the working directory: " << strerror(errno);
    Start();
    ASSERT_FALSE(WaitForWindowWithFocus().empty())
        << "the viewer's window did not appear: " << Account();
    Keys({"keydown", "shift", "key", "s"});
    const auto first = WaitForSnapshot([](std::uint32_t) { return true; });
    Keys({"keyup", "shift"});
    ASSERT_TRUE(first) << "Shift+S wrote no snapshot with a readable frame number"
                       << SnapshotAccount();
    // Keeps the exact bytes, since a damaged picture might still decode and show the same frame
    // number.
    const std::string old = ReadFile(SnapshotPath());

    {
        std::ofstream filler(workDir_ + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Each block is flushed at once, so a full disk is noticed: the failed flush sets the
        // stream's error state and the next write ends the loop. With 4096-byte blocks, 1 MiB
        // takes at most 256 rounds. The enclosing braces close the file before the next key is
        // sent.
        while (filler.write(block.data(), block.size())) {
            filler.flush();
        }
    }
    Keys({"keydown", "shift", "key", "s"});
    const bool reported = WaitForErrorLine();
    Keys({"keyup", "shift"});
    ASSERT_TRUE(reported) << "a snapshot that did not fit on the disk was not reported";
    ScreenWatcher screen(xServer_.Name());
    EXPECT_TRUE(screen.WaitForNewPictures(2)) << "the picture stopped after the failed snapshot";
    EndWithOneEsc();

    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the bytes of both pictures on
    // failure.
    EXPECT_TRUE(ReadFile(SnapshotPath()) == old) << "the old snapshot was not kept as it was";
    // The filler is expected to remain; a partly written temporary file would be a third name and
    // fail the test.
    EXPECT_EQ(Entries(workDir_), (std::set<std::string>{kSnapshotName, "filler"}))
        << "a failed snapshot left something behind:" << Describe(Entries(workDir_));
    EXPECT_EQ(Err(), std::string(" Error ! snapshot could not be written to ") + kSnapshotName +
                         " in the working directory\n");
    EXPECT_EQ(Out(), "");
}

struct CameraEnd {
    const char* name;
    // Handed to Start(), where these entries replace the default that leaves VIDEO_EMU_FAULT
    // unset.
    EnvironmentChanges fault;
};

void PrintTo(const CameraEnd& end, std::ostream* out) { *out << end.name; }

class CameraEnds : public InstalledViewer, public ::testing::WithParamInterface<CameraEnd> {};

TEST_P(CameraEnds, TheViewerCleanlyAndSilently) {
    Start(GetParam().fault);
    // No key is sent and no window is awaited, so the viewer has to end because of the camera
    // alone.
    const auto status = viewer_->WaitForExit();
    ASSERT_TRUE(status) << "the viewer did not end when the camera stopped delivering frames";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "an empty frame must end the viewer with exit status 0, got " << DescribeStatus(*status);
    ExpectSilence();
}

// One row stops a running stream and the other gives no frame at all, so the end is tested both
// inside the viewer's loop and at its very start.
INSTANTIATE_TEST_SUITE_P(
    Faults, CameraEnds,
    ::testing::Values(CameraEnd{"UnpluggedMidStream",
                                {{"VIDEO_EMU_FAULT", "unplug"}, {"VIDEO_EMU_UNPLUG_AFTER", "40"}}},
                      CameraEnd{"WithoutAFirstFrame", {{"VIDEO_EMU_FAULT", "no-first-frame"}}}),
    [](const ::testing::TestParamInfo<CameraEnd>& info) { return std::string(info.param.name); });

// With no V4L2 camera, OpenCV goes on to probe gPhoto2, whose USB driver leaks and is unloaded
// before a leak report; only the slow unwinder then sees whose leak it is.
EnvironmentChanges WithoutCamera() {
    EnvironmentChanges changes{{"VIDEO_EMU_FAULT", "nodev"}};
    // Adds the option only when LSAN_OPTIONS is already set, keeping what it holds: "exitcode=23"
    // becomes "exitcode=23:fast_unwind_on_malloc=0". Otherwise the variable stays as it was.
    if (const std::string leakOptions = EnvironmentValue("LSAN_OPTIONS"); !leakOptions.empty()) {
        changes["LSAN_OPTIONS"] = leakOptions + ":fast_unwind_on_malloc=0";
    }
    return changes;
}

TEST_F(InstalledViewer, ReportsAMissingCameraOnBothStreamsInOrderAndFails) {
    Start(WithoutCamera());
    auto status = viewer_->WaitForExit();
    ASSERT_TRUE(status) << "the viewer did not end without a camera";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        << "a missing camera must give a non-zero exit status, got " << DescribeStatus(*status);
    // With the streams in separate files, each text can be checked to be on its own stream and
    // alone there.
    EXPECT_EQ(Err(), kNoCameraError) << "standard error must carry the error line alone";
    EXPECT_EQ(Out(), kNoCameraHint) << "standard output must carry the hint alone";

    // Separate files cannot show which text came first, so a second run sends both streams to one
    // file and compares the whole of it.
    Start(WithoutCamera(), true);
    status = viewer_->WaitForExit();
    ASSERT_TRUE(status) << "the viewer did not end without a camera";
    EXPECT_EQ(Out(), std::string(kNoCameraError) + kNoCameraHint)
        << "the error must come before the hint";
}

struct MissingDisplay {
    const char* name;
    // Merged over the defaults of Start(). A row without a DISPLAY entry therefore keeps the
    // private X server, which WaylandWithoutQtsPlugin relies on.
    EnvironmentChanges display;
};

void PrintTo(const MissingDisplay& display, std::ostream* out) { *out << display.name; }

class WithoutADisplay : public InstalledViewer,
                        public ::testing::WithParamInterface<MissingDisplay> {};

TEST_P(WithoutADisplay, TheViewerSaysSoAndFailsWithoutCrashing) {
    Start(GetParam().display);
    const auto status = viewer_->WaitForExit();
    ASSERT_TRUE(status) << "the viewer did not end without a display";
    // Qt aborts when it finds no usable platform, and death by that signal makes WIFEXITED false,
    // so a crash cannot pass as a non-zero exit.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        << "no display must give a non-zero exit status and no crash, got "
        << DescribeStatus(*status);
    const std::string err = Err();
    EXPECT_EQ(CountLines(err), 1) << "expected one error line, got:\n" << err;
    EXPECT_TRUE(err.rfind(" Error !", 0) == 0) << "the error line must begin with a blank: " << err;
    EXPECT_NE(err.find("display"), std::string::npos)
        << "the error line must say the display is missing: " << err;
    EXPECT_EQ(Out(), "");
}

// Start() fills in DISPLAY by itself, so each row has to remove it or point it at an address
// without a server.
INSTANTIATE_TEST_SUITE_P(Displays, WithoutADisplay,
                         ::testing::Values(MissingDisplay{"NoneNamed", {{"DISPLAY", std::nullopt}}},
                                           MissingDisplay{"NamedButUnreachable",
                                                          {{"DISPLAY", ":65000"}}},
                                           MissingDisplay{"QtToldToUseWaylandWithoutItsPlugin",
                                                          {{"DISPLAY", std::nullopt},
                                                           {"WAYLAND_DISPLAY", "wayland-0"},
                                                           {"QT_QPA_PLATFORM", "wayland"}}},
                                           MissingDisplay{"WaylandSessionWithoutXWayland",
                                                          {{"DISPLAY", std::nullopt},
                                                           {"WAYLAND_DISPLAY", "wayland-0"},
                                                           {"XDG_SESSION_TYPE", "wayland"}}}),
                         [](const ::testing::TestParamInfo<MissingDisplay>& info) {
                             return std::string(info.param.name);
                         });

// Qt cannot use its Wayland platform here (the plugin is not installed), but an X display is
// there: the viewer works on it as on any X desktop, and quietly.
class WaylandWithoutQtsPlugin : public InstalledViewer,
                                public ::testing::WithParamInterface<MissingDisplay> {};

TEST_P(WaylandWithoutQtsPlugin, TheViewerTakesTheXDisplayAndItsKeysWork) {
    Start(GetParam().display);
    ASSERT_FALSE(WaitForWindowWithFocus().empty())
        << "the viewer's window did not appear: " << Account();
    ScreenWatcher screen(xServer_.Name());
    Keys({"key", "s"});
    ASSERT_TRUE(screen.WaitForNewPictures(3)) << "the picture stopped after the key";
    // Has to be checked before Shift+S is sent, since that key creates the file.
    EXPECT_FALSE(std::filesystem::exists(SnapshotPath())) << "lower-case s wrote a snapshot";
    Keys({"keydown", "shift", "key", "s"});
    const auto number = WaitForSnapshot([](std::uint32_t) { return true; });
    Keys({"keyup", "shift"});
    EXPECT_TRUE(number) << "Shift+S wrote no snapshot with a readable frame number"
                        << SnapshotAccount();
    EndWithOneEsc();
    ExpectSilence();
}

// Neither row mentions DISPLAY, so the X server stays available while the Wayland settings try to
// draw Qt away from it.
INSTANTIATE_TEST_SUITE_P(Displays, WaylandWithoutQtsPlugin,
                         ::testing::Values(MissingDisplay{"QtToldToUseWayland",
                                                          {{"WAYLAND_DISPLAY", "wayland-0"},
                                                           {"QT_QPA_PLATFORM", "wayland"}}},
                                           MissingDisplay{"WaylandSession",
                                                          {{"WAYLAND_DISPLAY", "wayland-0"},
                                                           {"XDG_SESSION_TYPE", "wayland"}}}),
                         [](const ::testing::TestParamInfo<MissingDisplay>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
