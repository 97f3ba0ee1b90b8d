// The viewer's choices that depend on the desktop it runs in, including desktops the
// end-to-end tests cannot set up: Wayland, no display at all, a display that is gone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "display_check.h"
#include "snapshot_key.h"
#include "viewer_harness.h"

namespace {

const char* const kReachableX = "reachable X";  // an X server of the test's own, no key held
const char* const kUnreachableX = ":65000";     // no server behind it

struct Desktop {
    const char* name;
    const char* display;  // null: unset
    const char* waylandDisplay;
    const char* qtPlatform;
    const char* sessionType;
    bool windowPossible;
    bool lowerCaseSCounts;  // true where the keyboard's case cannot be asked
};

void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

const Desktop kDesktops[] = {
    {"NoDisplayAtAll", nullptr, nullptr, nullptr, nullptr, false, true},
    {"UnreachableXDisplay", kUnreachableX, nullptr, nullptr, nullptr, false, true},
    {"XDesktop", kReachableX, nullptr, nullptr, nullptr, true, false},
    {"WaylandDesktopThroughXWayland", kReachableX, "wayland-0", nullptr, "wayland", true, false},
    {"WaylandSessionWithoutX", nullptr, "wayland-0", nullptr, "wayland", true, true},
    {"WaylandSocketButQtOnX", nullptr, "wayland-0", nullptr, nullptr, false, true},
    {"QtToldToUseWaylandBesideX", kReachableX, "wayland-0", "wayland", "wayland", true, true},
    {"QtToldToUseUnreachableX", kUnreachableX, "wayland-0", "xcb", "wayland", false, true},
    {"QtWithoutADesktop", nullptr, nullptr, "offscreen", nullptr, true, true},
};

class OnDesktop : public ::testing::TestWithParam<Desktop> {
  protected:
    static void SetUpTestSuite() { xServer_ = std::make_unique<PrivateXServer>(); }
    static void TearDownTestSuite() { xServer_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(xServer_->Running()) << "could not start an X server of the test's own (Xvfb)";
        const Desktop& desktop = GetParam();
        Put("DISPLAY", desktop.display == kReachableX ? xServer_->Name().c_str() : desktop.display);
        Put("WAYLAND_DISPLAY", desktop.waylandDisplay);
        Put("QT_QPA_PLATFORM", desktop.qtPlatform);
        Put("XDG_SESSION_TYPE", desktop.sessionType);
    }

    static void Put(const char* variable, const char* value) {
        if (value != nullptr)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
    }

    static std::unique_ptr<PrivateXServer> xServer_;
};

std::unique_ptr<PrivateXServer> OnDesktop::xServer_;

TEST_P(OnDesktop, TheDisplayCheckForeseesWhetherQtCanOpenTheWindow) {
    const std::string problem = DisplayProblem();
    if (GetParam().windowPossible)
        EXPECT_EQ(problem, "") << "a display Qt can use was refused";
    else
        EXPECT_NE(problem, "") << "no problem seen where Qt would abort";
}

TEST_P(OnDesktop, LowerCaseSCountsOnlyWhereTheKeyboardCannotBeAsked) {
    EXPECT_TRUE(IsSnapshotKey(83)) << "key code 83 must always take a snapshot";
    EXPECT_EQ(IsSnapshotKey(115), GetParam().lowerCaseSCounts)
        << (GetParam().lowerCaseSCounts
                ? "an 's' of unknown case must take a snapshot"
                : "an 's' typed without Shift or Caps Lock took a snapshot");
    for (const int other : {-1, 0, 27, 84, 97, 225, 229})
        EXPECT_FALSE(IsSnapshotKey(other)) << "key code " << other << " took a snapshot";
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnDesktop, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
