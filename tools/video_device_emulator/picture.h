#ifndef VV_VIDEO_DEVICE_EMULATOR_PICTURE_H
#define VV_VIDEO_DEVICE_EMULATOR_PICTURE_H

// The emulated camera's picture: the chart of scene.h seen through the camera module's
// functions (zoom, focus, white balance, exposure, wide dynamic range, noise reduction,
// aperture, mirror, flip, freeze and the stabilizer), then the device's own overlays, which
// the functions never touch: the frame code across the top and the status line at the bottom.
//
// Cheap per frame: whatever depends only on the module's state (the zoomed, focused,
// coloured and sharpened chart, already in the device's pixel format, with a margin for the
// shake) is made once when that state changes. A frame is then a shifted copy of it with
// sensor noise added from a table, the ball, and the overlays. While a lens drives, the
// state changes every frame: the chart is kept blurred, coloured, sharpened and encoded at each
// scale, so that a new zoom costs one gather from it.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/video_device_emulator/frame_format.h"
#include "tools/video_device_emulator/picture_settings.h"
#include "tools/video_device_emulator/scene.h"

// Where the status line goes: letters of kGlyphWidth x kGlyphHeight blocks of scale x scale
// pixels, kGlyphAdvance blocks apart, the first kStatusIndent blocks from the left edge and
// from the top of a black bar that runs to the bottom of the picture. Larger letters on larger
// pictures, as long as the line fits; where it fits only with its double blanks made single,
// it is drawn so (`text`).
constexpr int kStatusIndent = 2;
constexpr int kStatusRowsPerScale = 360;  // one more step of scale per this many rows
struct StatusBar {
    int scale;
    int top;           // first row of the bar
    std::string text;  // the line as drawn
};
StatusBar StatusBarFor(int width, int height, const std::string& text);

class Picture {
  public:
    // Draws frame number `sequence` into one buffer of the format (sizeImage bytes).
    void Draw(const FrameFormat& format, std::uint32_t sequence, const PictureSettings& settings,
              std::uint8_t* frame);

    // Makes what the pictures of this format and state are drawn from, ahead of the first:
    // the one dear step, better taken before the frame clock starts than within a frame.
    void Prepare(const FrameFormat& format, const PictureSettings& settings);

    // The shake in pixels for a frame at the stabilizer level, for a picture `height` rows
    // high: where the chart's centre is moved to, right and down. Even across, so that YUYV
    // pixel pairs stay whole.
    static void Shake(std::uint32_t sequence, int stabilizerLevel, int height, int* dx, int* dy);

  private:
    // What a level is prepared for: everything after the lens but the scale.
    struct ReadyKey {
        int redGain, blueGain, exposureGain, wdrLevel, aperture;
        int blur;  // box radius in pixels of this picture, 0 in focus
        bool operator==(const ReadyKey& o) const;
    };
    // A level blurred, toned, sharpened and encoded for the gather, at 1/factor of its size.
    struct Ready {
        std::vector<std::uint8_t> pixels;
        int factor = 1;
        int width = 0;
        ReadyKey key{};
        bool valid = false;
    };
    struct Level {
        int step;  // zoom step: the level shows the chart at 2^(step/2)
        std::vector<std::uint8_t> rgb;
        Ready ready;
    };
    struct ViewKey {
        std::uint32_t zoomMilli;
        int focusBlur, redGain, blueGain, exposureGain, wdrLevel, aperture;
        bool mirror, flip;
        bool operator==(const ViewKey& o) const;
    };

    void Reset(const FrameFormat& format);
    Level& LevelFor(int step);
    void MakeView(const ViewKey& key);
    const Ready& ReadyFor(Level& level, const ViewKey& key);
    void ApplyTone(std::vector<std::uint8_t>& rgb) const;
    void MakeToneTables(const ViewKey& key);
    void MakeNoise(int dnrLevel, int exposureGain);
    void Compose(std::uint32_t sequence, const PictureSettings& settings, std::uint8_t* frame);
    void DrawBall(std::uint32_t sequence, int dx, int dy, std::uint8_t* frame) const;
    void DrawFrameCode(std::uint32_t sequence, std::uint8_t* frame) const;
    void DrawStatus(const char* text, std::uint8_t* frame) const;

    FrameFormat format_{};
    std::uint32_t bytesPerPixel_ = 0;
    double unit_ = 0;  // pixels per scene unit at the widest zoom
    int margin_ = 0;   // view pixels around the picture, room for the shake
    int viewWidth_ = 0;
    int viewHeight_ = 0;

    std::vector<Level> levels_;  // most recently used first
    std::vector<std::uint8_t> work_;
    std::vector<std::uint8_t> view_;
    bool haveView_ = false;
    ViewKey viewKey_{};
    std::uint8_t tone_[3][256] = {};
    double zoom_ = 1;

    std::vector<std::uint8_t> noiseUp_;  // what each byte's noise adds, and takes away
    std::vector<std::uint8_t> noiseDown_;
    int noiseKey_[2] = {-1, -1};

    // What the latest picture was made of, to draw it again while frozen.
    PictureSettings lastShown_{};
    std::uint32_t lastSequence_ = 0;
    bool haveLast_ = false;
};

#endif
