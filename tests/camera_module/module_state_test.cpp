// The camera module's model on its own: frames in, state out, and the lens motion over time on
// a clock the test holds.

#include "tools/camera_module/module_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using camera_module::FocusMode;
using camera_module::ModuleState;
using camera_module::WhiteBalanceMode;

using Frame = std::vector<std::uint8_t>;
constexpr std::uint64_t kSecond = 1000000000;
constexpr std::uint64_t kStart = 1000 * kSecond;  // any monotonic time

// Frames sent without a time all land at kStart, so no motion passes between them and a case sees
// only what the frames set. The size goes along as it is, which lets frames of two or four bytes
// reach the module's own length check.
bool Apply(ModuleState& s, const Frame& frame, std::uint64_t nowNs = kStart) {
    return camera_module::ApplyFrame(s, frame.data(), frame.size(), nowNs);
}

// Comparing whole objects covers framesTaken and the time stamps as well as the settings, and
// takes in a new field without a change here. Padding bytes count too, so the type must remain one
// whose copies match byte for byte.
bool SameBytes(const ModuleState& a, const ModuleState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Frames the panel sends (and one or two an outside tool may), from power-on, and the setting
// each leaves.
struct FrameCase {
    const char* what;
    // Applied in order to one module, since some settings depend on what came before, such as a
    // push after one-push mode is chosen.
    std::vector<Frame> frames;
    // Gets the state as the last frame left it, not advanced by At, so it judges registers and not
    // motion.
    std::function<bool(const ModuleState&)> holds;
};

// Each case starts from a fresh power-on state and needs two things: the module reports each frame
// as taken, and the predicate holds at the end. A frame can be taken and still alter no setting: a
// push outside one-push mode leaves pushes at 0 but raises framesTaken to 1.
TEST(CameraModuleFrames, EachCommandSetsTheModulesSetting) {
    // The go-to position is built from two frames, high byte first: 0x3F and 0xFF give 0x3FFF,
    // while zoomPosition stays 0 because no move was ordered. In the second case the high byte
    // 0x12 stays while the low byte goes from 0x34 to 0x56, leaving 0x1256.
    const std::vector<FrameCase> cases = {
        {"zoom position high then low",
         {{0xF2, 0x01, 0x3F}, {0xF2, 0x02, 0xFF}},
         [](const ModuleState& s) { return s.zoomGoToPosition == 0x3FFF && s.zoomPosition == 0; }},
        {"low byte keeps the high byte",
         {{0xF2, 0x01, 0x12}, {0xF2, 0x02, 0x34}, {0xF2, 0x02, 0x56}},
         [](const ModuleState& s) { return s.zoomGoToPosition == 0x1256; }},
        {"focus row 1 is manual",
         {{0xF2, 0x04, 0xC0}},
         [](const ModuleState& s) { return s.focusMode == FocusMode::kManual; }},
        {"focus row 2 holds",
         {{0xF2, 0x04, 0xC0}, {0xF2, 0x04, 0x80}},
         [](const ModuleState& s) { return s.focusMode == FocusMode::kHold; }},
        {"focus row 0 is auto",
         {{0xF2, 0x04, 0xC0}, {0xF2, 0x04, 0xFF}},
         [](const ModuleState& s) { return s.focusMode == FocusMode::kAuto; }},
        {"white balance manual gains",
         {{0xF2, 0x10, 0x01}, {0xF2, 0x11, 20}, {0xF2, 0x12, 0}},
         [](const ModuleState& s) {
             // Both gains sit at an end of their range: 20 is taken here, while the refusal test
             // below expects 21 to be turned away.
             return s.whiteBalanceMode == WhiteBalanceMode::kManual && s.redGain == 20 &&
                    s.blueGain == 0;
         }},
        {"white balance back to automatic keeps the gain registers",
         {{0xF2, 0x10, 0x01}, {0xF2, 0x11, 3}, {0xF2, 0x10, 0x00}},
         [](const ModuleState& s) {
             return s.whiteBalanceMode == WhiteBalanceMode::kAuto && s.redGain == 3;
         }},
        {"one-push mode holds the manual gains until a push",
         {{0xF2, 0x10, 0x01}, {0xF2, 0x11, 18}, {0xF2, 0x14, 0x02}},
         [](const ModuleState& s) {
             // Choosing the mode copies the manual red gain, 18, into heldRedGain. The same
             // register 0x14 carries both the mode choice (0x02) and the push (0xA5), so pushes
             // must still be 0 here; the next case sends the push, and the held gain goes from 18
             // to the neutral 10.
             return s.whiteBalanceMode == WhiteBalanceMode::kOnePush && s.heldRedGain == 18 &&
                    s.pushes == 0;
         }},
        {"a push in one-push mode measures neutral",
         {{0xF2, 0x10, 0x01}, {0xF2, 0x11, 18}, {0xF2, 0x14, 0x02}, {0xF2, 0x14, 0xA5}},
         [](const ModuleState& s) { return s.heldRedGain == 10 && s.pushes == 1; }},
        {"a push outside one-push mode does nothing",
         {{0xF2, 0x14, 0xA5}},
         [](const ModuleState& s) { return s.pushes == 0 && s.framesTaken == 1; }},
        {"manual exposure with gain, iris and shutter",
         {{0xF2, 0x20, 1}, {0xF2, 0x21, 255}, {0xF2, 0x23, 13}, {0xF2, 0x22, 7}},
         [](const ModuleState& s) {
             // These are the top values of their registers: iris 14 and shutter code 8 are refused
             // in the next test, and 255 is all a byte can hold.
             return s.manualExposure && s.exposureGain == 255 && s.iris == 13 && s.shutter == 7;
         }},
        {"shutter 0xFF (the panel's row 1) is code 1",
         {{0xF2, 0x22, 0xFF}},
         [](const ModuleState& s) { return s.shutter == 1; }},
        {"WDR switch and level",
         {{0xF2, 0x24, 0x80}, {0xF2, 0x28, 5}},
         [](const ModuleState& s) { return s.wdrOn && s.wdrLevel == 5; }},
        {"DNR switch off after on",
         {{0xF2, 0x25, 0x80}, {0xF2, 0x29, 127}, {0xF2, 0x25, 0x00}},
         [](const ModuleState& s) { return !s.dnrOn && s.dnrLevel == 127; }},
        {"video mode, aperture gain",
         {{0xF2, 0x2A, 3}, {0xF2, 0x27, 2}},
         [](const ModuleState& s) { return s.videoMode == 3 && s.apertureGain == 2; }},
        {"mirror and flip",
         {{0xF2, 0x30, 1}, {0xF2, 0x31, 1}, {0xF2, 0x30, 0}},
         [](const ModuleState& s) { return !s.mirror && s.flip; }},
        {"freeze keeps the instant of the first on",
         {{0xF2, 0x32, 1}},
         [](const ModuleState& s) { return s.freeze && s.freezeSinceNs == kStart; }},
        {"stabilizer on, level and filter",
         {{0xF2, 0x34, 0x80}, {0xF2, 0x35, 3}, {0xF2, 0x36, 2}},
         [](const ModuleState& s) {
             return s.stabilizerOn && s.stabilizerLevel == 3 && s.stabilizerFilter == 2;
         }},
    };
    for (const FrameCase& c : cases) {
        ModuleState s = camera_module::PowerOnState();
        // EXPECT rather than ASSERT, so one refused frame does not keep the remaining cases from
        // running.
        for (const Frame& f : c.frames) {
            EXPECT_TRUE(Apply(s, f)) << c.what << ": a frame was not taken";
        }
        EXPECT_TRUE(c.holds(s)) << c.what << ": the state is not as expected";
    }
}

TEST(CameraModuleFrames, AFrameTheModuleDoesNotTakeChangesNothing) {
    // A module away from power-on, so that a wrongly taken frame would show.
    ModuleState before = camera_module::PowerOnState();
    for (const Frame& f : std::vector<Frame>{{0xF2, 0x24, 0x80},
                                             {0xF2, 0x28, 9},
                                             {0xF2, 0x11, 4},
                                             {0xF2, 0x32, 1},
                                             {0xF2, 0x04, 0xC0},
                                             {0xF2, 0x01, 0x10}}) {
        // A setting missing from this state would leave the comparison below with less to notice,
        // so the test stops here if one of these frames is refused.
        ASSERT_TRUE(Apply(before, f));
    }
    // Many entries lie just past a limit. A high byte of 0x40 would make a position of 0x4000, one
    // above the 14-bit top of 0x3FFF. In 0x34 for zoom and 0x13 for focus the low nibble is the
    // action: zoom ends at 3, the go-to, and focus has no action 3.
    const std::vector<std::pair<const char*, Frame>> refused = {
        {"two bytes", {0xF2, 0x30}},
        {"four bytes", {0xF2, 0x30, 0x01, 0x00}},
        {"another prefix", {0xF3, 0x30, 0x01}},
        {"a command no one defines", {0xF2, 0x99, 0x01}},
        {"zoom register 0x03", {0xF2, 0x03, 0xC0}},
        {"exposure register 0x26", {0xF2, 0x26, 0x01}},
        {"feature register 0x33", {0xF2, 0x33, 0x01}},
        {"zoom action 4", {0xF2, 0x00, 0x34}},
        {"focus action 3", {0xF2, 0x04, 0x13}},
        {"zoom position high byte over 14 bits", {0xF2, 0x01, 0x40}},
        {"red gain 21", {0xF2, 0x11, 21}},
        {"white balance mode 2 on the mode register", {0xF2, 0x10, 0x02}},
        {"white balance push register 0x01", {0xF2, 0x14, 0x01}},
        {"manual exposure 2", {0xF2, 0x20, 2}},
        {"iris 14", {0xF2, 0x23, 14}},
        {"shutter code 8", {0xF2, 0x22, 8}},
        {"WDR switch 0x81", {0xF2, 0x24, 0x81}},
        {"WDR level 0", {0xF2, 0x28, 0}},
        {"WDR level with bit 7", {0xF2, 0x28, 0x85}},
        {"video mode 4", {0xF2, 0x2A, 4}},
        {"aperture gain 16", {0xF2, 0x27, 16}},
        {"mirror 2", {0xF2, 0x30, 2}},
        {"freeze 0x80", {0xF2, 0x32, 0x80}},
        {"stabilizer switch 1", {0xF2, 0x34, 0x01}},
        {"stabilizer level 4", {0xF2, 0x35, 4}},
        {"stabilizer filter 255", {0xF2, 0x36, 255}},
    };
    for (const auto& [what, frame] : refused) {
        // A fresh copy for each frame keeps one wrongly taken frame from failing the cases after
        // it.
        ModuleState s = before;
        // The frame arrives a second after the state was set up, so a refusal that still touched a
        // time stamp would show in the byte comparison.
        EXPECT_FALSE(Apply(s, frame, kStart + kSecond)) << what << " was taken";
        EXPECT_TRUE(SameBytes(s, before)) << what << " changed the state";
    }
}

// ---- Motion ------------------------------------------------------------------------------

std::uint16_t ZoomAt(const ModuleState& s, std::uint64_t nowNs) {
    return camera_module::At(s, nowNs).zoomPosition;
}

// Speeds 7 and 15 share the 4 s crossing: whatever is above 7 runs at the speed of 7. From 30 s at
// speed 0 down to 4 s at speed 7 there are seven steps, so an equal ratio is about 0.75 a step;
// the end of the test compares the first step with the last.
TEST(CameraModuleMotion, ContinuousZoomCrossesTheRangeInItsSpeedsTime) {
    // speed (high nibble), seconds for the whole range
    const struct {
        std::uint8_t speed;
        double seconds;
    } cases[] = {{0, 30.0}, {7, 4.0}, {15, 4.0}};
    for (const auto& c : cases) {
        ModuleState s = camera_module::PowerOnState();
        // The high nibble is the speed and the low nibble 1 means in, so speed 7 sends 0x71 and
        // speed 15 sends 0xF1.
        ASSERT_TRUE(Apply(s, {0xF2, 0x00, static_cast<std::uint8_t>(c.speed << 4 | 1)}));
        const auto half = static_cast<std::uint64_t>(c.seconds / 2 * kSecond);
        EXPECT_NEAR(ZoomAt(s, kStart + half), 0x3FFF / 2, 2) << "speed " << int(c.speed);
        // A tenth of a second before the end the zoom is still about 55 positions short at speed 0
        // and about 410 short at speed 7, so arriving early cannot hide in rounding.
        EXPECT_LT(ZoomAt(s, kStart + 2 * half - kSecond / 10), 0x3FFF) << "speed " << int(c.speed);
        EXPECT_EQ(ZoomAt(s, kStart + 2 * half), 0x3FFF) << "speed " << int(c.speed);
        const ModuleState later = camera_module::At(s, kStart + 100 * kSecond);
        EXPECT_EQ(later.zoomPosition, 0x3FFF) << "the zoom ran past tele";
        // The direction must be cleared too, not just the position limited, because it tells a
        // reader of the state whether the lens is still moving.
        EXPECT_EQ(later.zoom.direction, 0) << "the zoom still moves at the end of its range";
    }
    // Speeds in between are geometric: each step is the same ratio.
    EXPECT_NEAR(camera_module::CrossingSeconds(1) / camera_module::CrossingSeconds(0),
                camera_module::CrossingSeconds(7) / camera_module::CrossingSeconds(6), 1e-9);
}

TEST(CameraModuleMotion, StopHoldsAndOutReturnsFromWhereTheZoomIs) {
    ModuleState s = camera_module::PowerOnState();
    ASSERT_TRUE(Apply(s, {0xF2, 0x00, 0x71}, kStart));            // in, top speed: 4 s
    // One second of a 4 s crossing covers a quarter of the range, about 4095. Applying the stop
    // has to bring the position up to this moment first, or the distance already travelled would
    // be lost.
    ASSERT_TRUE(Apply(s, {0xF2, 0x00, 0x00}, kStart + kSecond));  // stop at a quarter
    const std::uint16_t stopped = ZoomAt(s, kStart + kSecond);
    EXPECT_NEAR(stopped, 0x3FFF / 4, 2);
    EXPECT_EQ(ZoomAt(s, kStart + 50 * kSecond), stopped) << "the zoom moved after a stop";

    ASSERT_TRUE(Apply(s, {0xF2, 0x00, 0x72}, kStart + 10 * kSecond));  // out from there
    // Half a second at top speed takes off about 2048 of the 4095, leaving an eighth of the range.
    EXPECT_NEAR(ZoomAt(s, kStart + 10 * kSecond + kSecond / 2), 0x3FFF / 8, 2);
    // Wide is reached at about 11 s. Asking a second later checks that the position stays at 0 and
    // does not run below it, which an unsigned field would show as a large number.
    EXPECT_EQ(ZoomAt(s, kStart + 12 * kSecond), 0) << "the zoom did not come back to wide";
}

TEST(CameraModuleMotion, GoToTravelsAtTopSpeedToThePositionSetAndStops) {
    ModuleState s = camera_module::PowerOnState();
    ASSERT_TRUE(Apply(s, {0xF2, 0x01, 0x20}));  // 0x2000, about half the range
    ASSERT_TRUE(Apply(s, {0xF2, 0x02, 0x00}));
    EXPECT_EQ(ZoomAt(s, kStart + 10 * kSecond), 0) << "setting the position moved the zoom";

    // The speed nibble is 0, yet the go-to runs at top speed: a second later the zoom is at a
    // quarter of the range, where speed 0 would need 7.5 s.
    ASSERT_TRUE(Apply(s, {0xF2, 0x00, 0x03}, kStart + 10 * kSecond));
    EXPECT_NEAR(ZoomAt(s, kStart + 11 * kSecond), 0x3FFF / 4, 2) << "not at top speed";
    // 0x2000 is 8192 positions at about 4096 a second, so the zoom arrives after 2 s and has stood
    // there for one.
    EXPECT_EQ(ZoomAt(s, kStart + 13 * kSecond), 0x2000);
    EXPECT_EQ(ZoomAt(s, kStart + 60 * kSecond), 0x2000) << "the zoom overshot the position";

    // Back down to a lower position.
    ASSERT_TRUE(Apply(s, {0xF2, 0x01, 0x10}, kStart + 60 * kSecond));
    ASSERT_TRUE(Apply(s, {0xF2, 0x00, 0x03}, kStart + 60 * kSecond));
    // The same go-to command now moves down, as the direction comes from comparing the target with
    // the present position. The way from 0x2000 to 0x1000 takes about a second.
    EXPECT_EQ(ZoomAt(s, kStart + 70 * kSecond), 0x1000);
}

TEST(CameraModuleMotion, AutoFocusStaysSharpAndManualFocusIsLeftBehindByTheZoom) {
    ModuleState s = camera_module::PowerOnState();
    ASSERT_TRUE(Apply(s, {0xF2, 0x00, 0x71}, kStart));
    EXPECT_EQ(camera_module::View(s, kStart + 2 * kSecond).focusError, 0.0)
        << "auto focus lost focus while zooming";

    // Manual: the lens stays where auto had it while the zoom runs on.
    ASSERT_TRUE(Apply(s, {0xF2, 0x04, 0xC0}, kStart + 2 * kSecond));
    // Read at the instant of the switch, because from here on the focus position must no longer
    // follow the zoom, which goes on to tele until 4 s.
    const std::uint16_t kept = camera_module::At(s, kStart + 2 * kSecond).focusPosition;
    const auto blurred = camera_module::View(s, kStart + 4 * kSecond);
    EXPECT_EQ(blurred.state.focusPosition, kept);
    EXPECT_GT(blurred.focusError, 0.1) << "the zoom moved but the focus error did not grow";

    // Tele drives the lens further out, towards the new sharp position; stop holds it.
    ASSERT_TRUE(Apply(s, {0xF2, 0x04, 0x71}, kStart + 4 * kSecond));
    ASSERT_TRUE(Apply(s, {0xF2, 0x04, 0x00}, kStart + 5 * kSecond));
    const auto driven = camera_module::View(s, kStart + 9 * kSecond);
    // One second of drive at speed 7 moves the focus by a quarter of its range, like the zoom. The
    // view is taken 4 s after the stop, so a lens that kept moving would be far off.
    EXPECT_NEAR(driven.state.focusPosition, kept + 0x3FFF / 4, 2);
    EXPECT_LT(driven.focusError, blurred.focusError);

    // Hold: the buttons no longer drive the lens.
    ASSERT_TRUE(Apply(s, {0xF2, 0x04, 0x80}, kStart + 9 * kSecond));
    // The module still takes the drive frame in hold mode and returns true; it is the lens that
    // must not react.
    ASSERT_TRUE(Apply(s, {0xF2, 0x04, 0x72}, kStart + 9 * kSecond));
    EXPECT_EQ(camera_module::At(s, kStart + 12 * kSecond).focusPosition,
              driven.state.focusPosition);
}

TEST(CameraModuleView, FiguresForThePicture) {
    EXPECT_DOUBLE_EQ(camera_module::ZoomFactor(0), 1.0);
    EXPECT_NEAR(camera_module::ZoomFactor(0x3FFF), 30.0, 1e-9);
    // The factor grows geometrically with position, so halfway gives the square root of 30, about
    // 5.48, and not the 15.5 of a straight line.
    EXPECT_NEAR(camera_module::ZoomFactor(0x3FFF / 2), std::sqrt(30.0), 0.01);

    ModuleState s = camera_module::PowerOnState();
    auto v = camera_module::View(s, kStart);
    EXPECT_EQ(v.exposure, 1.0);
    EXPECT_EQ(v.redFactor, 1.0);
    EXPECT_FALSE(v.zoomMoving);

    // Manual exposure: a closed iris is black, higher gain is brighter.
    ASSERT_TRUE(Apply(s, {0xF2, 0x20, 1}));
    EXPECT_DOUBLE_EQ(camera_module::View(s, kStart).exposure, 1.0) << "the reference exposure";
    ASSERT_TRUE(Apply(s, {0xF2, 0x21, 64}));
    EXPECT_GT(camera_module::View(s, kStart).exposure, 1.5);
    ASSERT_TRUE(Apply(s, {0xF2, 0x23, 0}));
    // The gain is still 64 from the step before, so a closed iris must win over the gain and give
    // exactly 0.
    EXPECT_EQ(camera_module::View(s, kStart).exposure, 0.0);

    // The gains act in manual white balance only.
    ASSERT_TRUE(Apply(s, {0xF2, 0x11, 20}));
    // The gain is stored in automatic mode but not used. Switching to manual below brings it into
    // effect without sending it again: 20 against the neutral 10 gives 2.0.
    EXPECT_EQ(camera_module::View(s, kStart).redFactor, 1.0);
    ASSERT_TRUE(Apply(s, {0xF2, 0x10, 1}));
    EXPECT_DOUBLE_EQ(camera_module::View(s, kStart).redFactor, 2.0);
}

TEST(CameraModuleView, AStateOutOfEveryRangeIsBroughtBackIntoIt) {
    ModuleState s;
    // With each bit set, the positions read 0xFFFF, the enums hold values no enumerator has, and
    // freezeSinceNs lies far beyond kStart. The cast to void pointer tells the compiler that
    // writing raw bytes over the object is intended.
    std::memset(static_cast<void*>(&s), 0xFF, sizeof s);
    // Flags stay valid bools here; the shared file repairs those bytes itself.
    s.manualExposure = s.wdrOn = s.dnrOn = s.mirror = s.flip = s.freeze = s.stabilizerOn = true;
    // View is called straight on the damaged state, so the limiting has to happen inside it,
    // before the figures are worked out from the fields.
    const auto v = camera_module::View(s, kStart);
    EXPECT_LE(v.state.zoomPosition, 0x3FFF);
    EXPECT_LE(v.state.focusPosition, 0x3FFF);
    EXPECT_LE(static_cast<int>(v.state.focusMode), 2);
    EXPECT_LE(v.state.iris, 13);
    EXPECT_LE(v.zoomFactor, 30.0);
    EXPECT_TRUE(std::isfinite(v.exposure));
    EXPECT_LE(v.focusError, 1.0);
}

}  // namespace
