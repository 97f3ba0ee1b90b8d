// The viewer's choices that depend on the desktop it runs in, including desktops the
// end-to-end tests cannot set up: Qt's Wayland platform present or not, a compositor that is
// gone, no display at all, a display that is gone.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "environment.h"
#include "files.h"
#include "viewer/display_check.h"
#include "viewer/snapshot_key.h"
#include "x_server.h"

namespace {

// A marker and not a real display name: SetUp() compares the pointer and puts in the name of the
// private server. Rows must use this constant, because an equal string written out might have
// another address and would be passed on as it stands.
const char* const kReachableX = "reachable X";    // an X server of the test's own, no key held
const char* const kUnreachableX = ":65000";       // no server behind it
const char* const kLiveWayland = "wayland-live";  // a socket that takes connections
const char* const kGoneWayland = "wayland-gone";  // nothing behind the name

// One row: the first five settings describe the desktop before the viewer chooses, and the last
// three values say what must hold afterwards. Rows are filled in by position, so the order of the
// fields matters.
struct Desktop {
    const char* name;
    const char* display;  // null: unset
    const char* waylandDisplay;
    const char* qtPlatform;
    const char* sessionType;
    bool qtWaylandPlugin;  // Qt's "wayland" platform plugin is installed
    bool windowPossible;
    bool lowerCaseSCounts;       // true where the keyboard's case cannot be asked
    const char* qtPlatformThen;  // QT_QPA_PLATFORM once the viewer has chosen
};

void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

// In this table lowerCaseSCounts is false exactly where the window ends up on the reachable X
// server, since only there can the keyboard be asked. A null in the last column means that
// QT_QPA_PLATFORM must stay unset. The row with "Wayland-EGL:option;offscreen" expects the value
// untouched although X is reachable, because the list has a second platform that needs no display.
const Desktop kDesktops[] = {
    {"NoDisplayAtAll", nullptr, nullptr, nullptr, nullptr, false, false, true, nullptr},
    {"UnreachableXDisplay", kUnreachableX, nullptr, nullptr, nullptr, false, false, true, nullptr},
    {"XDesktop", kReachableX, nullptr, nullptr, nullptr, false, true, false, nullptr},
    // Qt would try Wayland first, say that the plugin is missing, then take X.
    {"WaylandDesktopThroughXWayland", kReachableX, kLiveWayland, nullptr, "wayland", false, true,
     false, "xcb"},
    {"WaylandDesktopWithQtsPluginBesideXWayland", kReachableX, kLiveWayland, nullptr, "wayland",
     true, true, true, nullptr},
    {"WaylandSessionWithoutX", nullptr, kLiveWayland, nullptr, "wayland", false, false, true,
     nullptr},
    {"WaylandSessionWithQtsPluginWithoutX", nullptr, kLiveWayland, nullptr, "wayland", true, true,
     true, nullptr},
    {"WaylandSocketButQtOnX", nullptr, kLiveWayland, nullptr, nullptr, false, false, true, nullptr},
    {"QtToldToUseWaylandWithoutItsPluginBesideX", kReachableX, kLiveWayland, "wayland", "wayland",
     false, true, false, "xcb"},
    {"QtToldToUseWaylandWithoutItsPluginOrX", nullptr, kLiveWayland, "wayland", nullptr, false,
     false, true, "wayland"},
    {"QtToldToUseWaylandWithItsPluginBesideX", kReachableX, kLiveWayland, "wayland", nullptr, true,
     true, true, "wayland"},
    {"QtToldToUseAWaylandWhoseCompositorIsGone", nullptr, kGoneWayland, "wayland", nullptr, true,
     false, true, "wayland"},
    {"QtToldToUseAWaylandWhoseCompositorIsGoneBesideX", kReachableX, kGoneWayland, "wayland",
     nullptr, true, true, false, "xcb"},
    {"QtToldToTryAGoneWaylandThenOffscreen", kReachableX, kGoneWayland,
     "Wayland-EGL:option;offscreen", nullptr, true, true, true, "Wayland-EGL:option;offscreen"},
    {"QtToldToUseUnreachableX", kUnreachableX, kLiveWayland, "xcb", "wayland", false, false, true,
     "xcb"},
    {"QtWithoutADesktop", nullptr, nullptr, "offscreen", nullptr, false, true, true, "offscreen"},
};

// Runs the viewer's display and key checks inside the test process, once for each desktop in the
// table. The X server, the plugin folder and the Wayland socket are shared by the suite; SetUp()
// then sets the row's environment and lets the viewer's code choose its platform, so the test
// bodies see the state after that choice.
class OnDesktop : public ::testing::TestWithParam<Desktop> {
  protected:
    static void SetUpTestSuite() {
        xServer_ = std::make_unique<PrivateXServer>();
        scratch_ = std::make_unique<ScratchDirectory>();
        const std::string root = scratch_->Path();
        // What Qt looks for; the file need not load, the viewer only looks for it.
        mkdir((root + "/plugins").c_str(), 0755);
        mkdir((root + "/plugins/platforms").c_str(), 0755);
        std::ofstream(root + "/plugins/platforms/libqwayland-generic.so");
        std::ofstream(root + "/plugins/platforms/libqwayland-egl.so");
        // The XDG rules ask for a runtime directory that only its owner can enter.
        mkdir((root + "/runtime").c_str(), 0700);
        // Must not block, because SetUp() calls accept() until nothing is left and would otherwise
        // hang on an empty queue.
        compositor_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = root + "/runtime/" + kLiveWayland;
        // The structure was zeroed and the copy stops one byte short, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Listening is enough for a client's connect() to succeed, so the name looks alive
        // although nothing here speaks the Wayland protocol. On failure, -1 tells SetUp() to fail
        // each test.
        if (bind(compositor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(compositor_, 64) != 0) {
            close(compositor_);
            compositor_ = -1;
        }
        // Has to come last, since the question needs the socket opened above.
        systemHasQtWaylandPlugin_ = SystemHasQtWaylandPlugin();
    }
    static void TearDownTestSuite() {
        if (compositor_ >= 0) {
            close(compositor_);
        }
        // Released here so that the server and the folder do not live on until the program's
        // static objects are destroyed.
        scratch_.reset();
        xServer_.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(xServer_->Running()) << "could not start an X server of the test's own (Xvfb)";
        ASSERT_GE(compositor_, 0) << "could not open a socket for a Wayland compositor";
        // Connections the viewer's check made earlier are taken off the queue.
        for (int fd; (fd = accept(compositor_, nullptr, nullptr)) >= 0;) {
            close(fd);
        }

        const Desktop& desktop = GetParam();
        // Turns a null pointer into "unset"; building a std::string from it would be undefined.
        const auto value = [](const char* text) {
            return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
        };
        // The variables have to be in place before FallBackToXWhereWaylandFails() runs, as it
        // reads them and may change QT_QPA_PLATFORM.
        desktop_.emplace(EnvironmentChanges{
            {"DISPLAY", desktop.display == kReachableX
                            ? std::optional<std::string>(xServer_->Name())
                            : value(desktop.display)},
            {"WAYLAND_DISPLAY", value(desktop.waylandDisplay)},
            {"QT_QPA_PLATFORM", value(desktop.qtPlatform)},
            {"XDG_SESSION_TYPE", value(desktop.sessionType)},
            {"XDG_RUNTIME_DIR", scratch_->File("runtime")},
            {"QT_QPA_PLATFORM_PLUGIN_PATH", std::nullopt},
            {"QT_PLUGIN_PATH", desktop.qtWaylandPlugin
                                   ? std::optional<std::string>(scratch_->File("plugins"))
                                   : std::nullopt}});
        // Clearing QT_PLUGIN_PATH does not hide a plugin installed with Qt itself, so rows that
        // need it missing cannot be set up on such a machine.
        if (!desktop.qtWaylandPlugin && systemHasQtWaylandPlugin_) {
            GTEST_SKIP() << "Qt's Wayland platform plugin is installed on this machine";
        }
        // What the viewer does first.
        FallBackToXWhereWaylandFails();
    }

    // Asked once, before any row sets the environment.
    static bool SystemHasQtWaylandPlugin() {
        // Everything but the plugin is provided: Wayland is demanded, its socket is live, and
        // neither X nor an extra plugin path can help. An empty answer from DisplayProblem()
        // therefore means that Qt's own folders hold the plugin.
        const ScopedEnvironment waylandOnly({{"DISPLAY", std::nullopt},
                                             {"QT_PLUGIN_PATH", std::nullopt},
                                             {"QT_QPA_PLATFORM_PLUGIN_PATH", std::nullopt},
                                             {"QT_QPA_PLATFORM", "wayland"},
                                             {"WAYLAND_DISPLAY", kLiveWayland},
                                             {"XDG_RUNTIME_DIR", scratch_->File("runtime")}});
        return DisplayProblem().empty();
    }

    // The row's desktop, for as long as the test runs.
    std::optional<ScopedEnvironment> desktop_;

    static std::unique_ptr<PrivateXServer> xServer_;
    static std::unique_ptr<ScratchDirectory> scratch_;
    // -1 while no socket is open.
    static int compositor_;
    static bool systemHasQtWaylandPlugin_;
};

std::unique_ptr<PrivateXServer> OnDesktop::xServer_;
std::unique_ptr<ScratchDirectory> OnDesktop::scratch_;
int OnDesktop::compositor_ = -1;
bool OnDesktop::systemHasQtWaylandPlugin_ = false;

TEST_P(OnDesktop, AWaylandPlatformThatCannotWorkGivesWayToX) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (GetParam().qtPlatformThen == nullptr) {
        // The message is built only when the check fails, and then `platform` is not null.
        EXPECT_EQ(platform, nullptr) << "QT_QPA_PLATFORM was set to " << platform;
    } else {
        // Compares the text and not the pointers, and reports a variable that is unset as a
        // mismatch.
        EXPECT_STREQ(platform, GetParam().qtPlatformThen);
    }
}

TEST_P(OnDesktop, TheDisplayCheckForeseesWhetherQtCanOpenTheWindow) {
    // Describes the environment as the fallback left it, so a row moved to "xcb" is judged by its
    // X display. An empty text means no problem.
    const std::string problem = DisplayProblem();
    if (GetParam().windowPossible) {
        EXPECT_EQ(problem, "") << "a display Qt can use was refused";
    } else {
        EXPECT_NE(problem, "") << "no problem seen where Qt would abort";
    }
}

TEST_P(OnDesktop, LowerCaseSCountsOnlyWhereTheKeyboardCannotBeAsked) {
    EXPECT_TRUE(IsSnapshotKey(83)) << "key code 83 must always take a snapshot";
    // 115 is the code of 's' and 83 that of 'S'. Nobody holds a key on the private X server, so
    // where the keyboard can be asked the 's' is truly lower-case and must not count.
    EXPECT_EQ(IsSnapshotKey(115), GetParam().lowerCaseSCounts)
        << (GetParam().lowerCaseSCounts
                ? "an 's' of unknown case must take a snapshot"
                : "an 's' typed without Shift or Caps Lock took a snapshot");
    // These must be refused on every desktop, also where 's' counts; 84 ('T') and 97 ('a') guard
    // against a check that is too wide.
    for (const int other : {-1, 0, 27, 84, 97, 225, 229}) {
        EXPECT_FALSE(IsSnapshotKey(other)) << "key code " << other << " took a snapshot";
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnDesktop, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
