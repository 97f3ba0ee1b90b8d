#ifndef VV_VIDEO_DEVICE_EMULATOR_SCENE_H
#define VV_VIDEO_DEVICE_EMULATOR_SCENE_H

// What the emulated camera looks at: a flat test chart in which every function of the camera
// module shows. Scene coordinates are in units of the picture's height at the widest zoom
// (for pictures narrower than 4:3, of three quarters of its width), with the origin at the
// centre of the picture and y pointing down. The chart's parts lie within x -0.62 to 0.62 and
// y -0.45 to 0.45, so every picture of 4:3 or wider shows all of them at the widest zoom.
//
// Values are the light reaching the sensor, 0 to 255 per channel, before white balance,
// exposure and the tone curve. The chart is drawn once per zoom step and kept; only the
// moving ball is placed per frame.

#include <cstdint>

struct Rgb {
    std::uint8_t r, g, b;
};

struct SceneRect {
    double left, top, right, bottom;
    bool Contains(double x, double y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
};

namespace scene {

// The centre target: three nested Siemens stars, each closed by a coloured ring whose outer
// edge lies at the radius given, so the zoom factor is the ring's radius in the picture over
// its radius at the widest zoom. Red is seen up to about 2.5x, green up to 15x, blue beyond.
constexpr double kRedRingOuter = 0.190;
constexpr double kRedRingInner = 0.180;
constexpr double kGreenRingOuter = 0.032;
constexpr double kGreenRingInner = 0.030;
constexpr double kBlueRingOuter = 0.0055;
constexpr double kBlueRingInner = 0.0050;
constexpr int kOuterWedges = 36;  // black and white wedges of each star, counted together

constexpr SceneRect kGreyCard = {-0.62, -0.12, -0.38, 0.12};  // neutral, value 128
constexpr std::uint8_t kGreyCardValue = 128;
constexpr SceneRect kColourPatches = {0.38, -0.12, 0.62, 0.12};   // two columns of three
constexpr SceneRect kShadowArea = {-0.62, -0.42, -0.30, -0.22};   // detail at values 2 to 14
constexpr SceneRect kHighlightArea = {0.30, -0.42, 0.62, -0.22};  // detail at 226 to 252
constexpr SceneRect kTextCard = {-0.27, -0.43, 0.27, -0.23};      // lines of ever smaller text
constexpr SceneRect kGreySteps = {-0.62, 0.33, 0.62, 0.43};       // eleven steps, dark to light
constexpr int kGreyStepCount = 11;
constexpr std::uint8_t kGreyStepValues[kGreyStepCount] = {2,   12,  24,  48,  80, 112,
                                                          144, 176, 208, 232, 252};

// The ball that rolls to and fro below the centre target, so that a frozen picture is plain.
constexpr double kBallTrackY = 0.26;
constexpr double kBallTrackHalfLength = 0.55;
constexpr double kBallRadius = 0.035;
constexpr double kBallStepPerFrame = 0.012;
constexpr Rgb kBallColour = {230, 150, 30};

// The light at one point of the chart, the ball left out.
Rgb At(double x, double y);

// The ball's centre x in frame number `sequence`.
double BallX(std::uint32_t sequence);

// Draws the chart into packed RGB, pixel (i, j) covering the square from (left + i * step,
// top + j * step) to one step further right and down.
void Render(double left, double top, double step, int width, int height, std::uint8_t* rgb);

}  // namespace scene

#endif
