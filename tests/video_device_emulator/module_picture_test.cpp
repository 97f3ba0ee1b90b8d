// What the camera module's state does to the picture: frames as the panel sends them, applied
// to the module model, then mapped to the picture's settings and its status line.

#include "tools/video_device_emulator/module_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/video_device_emulator/bitmap_font.h"
#include "tools/camera_module/module_state.h"
#include "tools/video_device_emulator/picture.h"

namespace {

using Frame = std::vector<std::uint8_t>;

// The tests pass times in as nanoseconds, so none waits on a real clock. The ull suffix keeps the
// product in 64 bits, where 60 * 1000000000 would overflow an int; kMinuteLater comes to
// 61000000000.
constexpr std::uint64_t kStart = 1000000000;
constexpr std::uint64_t kMinuteLater = kStart + 60ull * 1000000000;

// Each call starts from a new power-on state, so no case affects another. All frames are applied
// at kStart, so a drive they begin has run for seenAt - kStart when the state is viewed.
PictureSettings AfterFrames(std::initializer_list<Frame> frames, std::uint64_t seenAt) {
    camera_module::ModuleState state = camera_module::PowerOnState();
    for (const Frame& f : frames) {
        EXPECT_TRUE(camera_module::ApplyFrame(state, f.data(), f.size(), kStart))
            << "the module refused a frame";
    }
    return PictureFromModule(camera_module::View(state, seenAt), true);
}

TEST(ModulePicture, EachFunctionReachesThePictureAndTheStatusLine) {
    // The initializer lists only refer to their frames; the arrays behind them live as long as
    // this table because the rows are initialised in place. Assigning such a list to a row later
    // would leave it dangling.
    const struct {
        const char* what;
        std::initializer_list<Frame> frames;
        std::function<bool(const PictureSettings&)> shows;
        const char* status;  // the whole line, or a part of it where it starts with a blank
    } cases[] = {
        {"power-on",
         {},
         [](const PictureSettings& p) {
             return p.zoomMilli == 1000 && p.focusBlur == 0 && p.redGain == kGainUnity &&
                    p.blueGain == kGainUnity && p.exposureGain == kGainUnity && p.wdrLevel == 0 &&
                    p.dnrLevel == 0 && p.aperture == 0 && !p.mirror && !p.flip && !p.freeze &&
                    p.stabilizerLevel == 0;
         },
         "ZOOM 1.0X  FOCUS AUTO  WB AUTO  AE AUTO  MODE 0"},
        {"zoom to the tele end",
         {{0xF2, 0x01, 0x3F}, {0xF2, 0x02, 0xFF}, {0xF2, 0x00, 0x03}},
         [](const PictureSettings& p) { return p.zoomMilli == 30000 && p.focusBlur == 0; },
         "ZOOM 30.0X  FOCUS AUTO"},
        {"manual focus driven far",
         {{0xF2, 0x04, 0xC0}, {0xF2, 0x04, 0x71}},
         [](const PictureSettings& p) { return p.focusBlur == kMaxFocusBlur; },
         " FOCUS MAN 100% SOFT "},
        {"manual red gain",
         {{0xF2, 0x10, 0x01}, {0xF2, 0x11, 20}},
         [](const PictureSettings& p) {
             // The gain counts in tenths: 20 is twice unity, and the blue gain, still at its
             // power-on 10, is unity.
             return p.redGain == 2 * kGainUnity && p.blueGain == kGainUnity;
         },
         " WB MAN R20 B10 "},
        {"manual exposure gain",
         {{0xF2, 0x20, 0x01}, {0xF2, 0x21, 64}},
         [](const PictureSettings& p) { return p.exposureGain > 2 * kGainUnity; },
         " AE MAN GAIN 64 IRIS 7 SHUT 0 "},
        {"wide dynamic range and noise reduction",
         {{0xF2, 0x24, 0x80}, {0xF2, 0x28, 64}, {0xF2, 0x25, 0x80}, {0xF2, 0x29, 100}},
         [](const PictureSettings& p) { return p.wdrLevel == 64 && p.dnrLevel == 100; },
         " WDR 64  DNR 100 "},
        {"a level without its switch",
         {{0xF2, 0x28, 64}},
         [](const PictureSettings& p) { return p.wdrLevel == 0; },
         " AE AUTO  MODE 0"},
        {"aperture, mirror, flip, freeze and video mode",
         {{0xF2, 0x27, 3}, {0xF2, 0x30, 1}, {0xF2, 0x31, 1}, {0xF2, 0x32, 1}, {0xF2, 0x2A, 2}},
         [](const PictureSettings& p) { return p.aperture == 3 && p.mirror && p.flip && p.freeze; },
         " APERTURE 3  MIRROR  FLIP  FREEZE  MODE 2"},
        {"stabilizer",
         {{0xF2, 0x34, 0x80}, {0xF2, 0x35, 2}, {0xF2, 0x36, 1}},
         [](const PictureSettings& p) { return p.stabilizerLevel == 3; },
         " STAB 2/1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A minute gives drives time to finish, as the rows expecting an end position need, such
        // as focus at 100%.
        const PictureSettings p = AfterFrames(c.frames, kMinuteLater);
        EXPECT_TRUE(c.shows(p)) << "the picture does not show it";
        const std::string status = p.status;
        // A text with a leading blank may stand anywhere in the line. The blanks also mark word
        // ends: " STAB 2/1 " would not match "STAB 2/10".
        if (c.status[0] == ' ') {
            EXPECT_NE(status.find(c.status), std::string::npos) << "status line: " << status;
        } else {
            // Compares only as many characters as the row gives, so "ZOOM 30.0X  FOCUS AUTO"
            // checks the first 22 and ignores what follows.
            EXPECT_EQ(status.substr(0, std::string(c.status).size()), c.status);
        }
    }
}

TEST(ModulePicture, AZoomDriveShowsWhileItMoves) {
    // Half a second into the drive the zoom must lie strictly between its ends, 1000 and 30000.
    const PictureSettings moving = AfterFrames({{0xF2, 0x00, 0x71}}, kStart + 500000000);
    EXPECT_GT(moving.zoomMilli, 1000u) << "half a second of zoom in did not zoom";
    EXPECT_LT(moving.zoomMilli, 30000u) << "the zoom jumped to its end";
    EXPECT_EQ(std::string(moving.status).rfind("ZOOM ", 0), 0u);
    EXPECT_NE(std::string(moving.status).find("X IN "), std::string::npos) << moving.status;
}

TEST(ModulePicture, TheLongestStatusLineFitsTheViewersPicture) {
    // Seen one millisecond after the frames, not a minute, so that words shown only during a drive
    // still count towards the length.
    const PictureSettings p =
        AfterFrames({{0xF2, 0x00, 0x72}, {0xF2, 0x04, 0x80}, {0xF2, 0x10, 0x01}, {0xF2, 0x11, 20},
                     {0xF2, 0x12, 20},   {0xF2, 0x20, 0x01}, {0xF2, 0x21, 255},  {0xF2, 0x23, 13},
                     {0xF2, 0x22, 7},    {0xF2, 0x24, 0x80}, {0xF2, 0x28, 127},  {0xF2, 0x25, 0x80},
                     {0xF2, 0x29, 127},  {0xF2, 0x27, 15},   {0xF2, 0x30, 1},    {0xF2, 0x31, 1},
                     {0xF2, 0x32, 1},    {0xF2, 0x34, 0x80}, {0xF2, 0x35, 3},    {0xF2, 0x36, 3},
                     {0xF2, 0x2A, 3}},
                    kStart + 1000000);
    const std::string status = p.status;
    // The mode closes the line, so finding its 8 characters at the end proves that nothing was cut
    // off.
    EXPECT_EQ(status.substr(status.size() - 8), "  MODE 3") << "the line was cut: " << status;
    const StatusBar bar = StatusBarFor(960, 720, status);
    // Indent and advance are in unscaled font pixels, so the scale multiplies both.
    EXPECT_LE((kStatusIndent + static_cast<int>(bar.text.size()) * kGlyphAdvance) * bar.scale, 960)
        << "the line does not fit: " << status;
}

}  // namespace
