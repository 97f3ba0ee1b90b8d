#include "tools/video_device_emulator/scene.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "tools/video_device_emulator/bitmap_font.h"

namespace scene {
namespace {

constexpr Rgb kWall = {74, 82, 96};
constexpr Rgb kWedgeWhite = {220, 220, 220};
constexpr Rgb kWedgeBlack = {12, 12, 12};
constexpr Rgb kRed = {200, 30, 30};
constexpr Rgb kGreen = {30, 170, 40};
constexpr Rgb kBlue = {40, 60, 210};
constexpr Rgb kCard = {215, 215, 215};
constexpr Rgb kInk = {20, 20, 20};
constexpr Rgb kPatchColours[6] = {{180, 40, 40},  {210, 190, 50}, {50, 150, 60},
                                  {170, 50, 150}, {40, 60, 170},  {50, 160, 180}};

constexpr Rgb Grey(std::uint8_t v) { return Rgb{v, v, v}; }

struct TextLine {
    double top;
    double height;  // of a capital letter
    const char* text;
};

// Each line half the size of the one above it or less: the smaller ones need zoom to be read.
constexpr TextLine kTextLines[] = {
    {-0.420, 0.045, "ZOOM AND FOCUS"},
    {-0.362, 0.022, "SMALL TEXT 0123456789"},
    {-0.328, 0.012, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG"},
    {-0.305, 0.0065, "FINE PRINT: READABLE FROM 4X ZOOM 0123456789"},
    {-0.288, 0.0035, "FINER STILL: READABLE FROM 8X ZOOM"},
    {-0.276, 0.0018, "THE FINEST LINE: 16X ZOOM AND SHARP FOCUS"},
};

struct Label {
    double left, top, height;
    const char* text;
    Rgb ink;
};

constexpr Label kLabels[] = {
    {-0.62, 0.135, 0.02, "GREY CARD", Grey(200)},
    {0.38, 0.135, 0.02, "COLOURS", Grey(200)},
    {-0.60, -0.37, 0.035, "SHADOWS", Grey(14)},
    {0.32, -0.37, 0.035, "HIGHLIGHTS", Grey(226)},
};

double TextWidth(const char* text, double height) {
    return (static_cast<double>(std::strlen(text)) * kGlyphAdvance - 1) * height / kGlyphHeight;
}

bool InText(const char* text, double left, double top, double height, double x, double y) {
    if (x < left || y < top || y >= top + height) {
        return false;
    }
    const double unit = height / kGlyphHeight;
    const int column = static_cast<int>((x - left) / unit);
    const int row = static_cast<int>((y - top) / unit);
    const std::size_t index = static_cast<std::size_t>(column / kGlyphAdvance);
    if (index >= std::strlen(text)) {
        return false;
    }
    return GlyphPixel(text[index], column % kGlyphAdvance, row);
}

// Black and white wedges around the centre; the same count at every radius, so they narrow
// towards the middle until the lens no longer tells them apart. The wedge's parity is the
// sign of sin(n/2 * angle), the imaginary part of (x + iy)^(n/2) scaled: no arc tangent,
// which keeps drawing the zoomed-in steps (all star) quick.
Rgb Wedge(double x, double y, double r) {
    static_assert(kOuterWedges == 36, "the power below is written out for 18");
    double re = x / r;
    double im = y / r;
    auto square = [](double& a, double& b) {
        const double t = a * a - b * b;
        b = 2 * a * b;
        a = t;
    };
    square(re, im);  // ^2
    const double re2 = re;
    const double im2 = im;
    square(re, im);  // ^4
    square(re, im);  // ^8
    square(re, im);  // ^16
    const double im18 = re * im2 + im * re2;
    return im18 >= 0 ? kWedgeWhite : kWedgeBlack;
}

Rgb CentreTarget(double x, double y, double r) {
    if (r >= kRedRingInner) {
        return kRed;
    }
    if (r >= kGreenRingOuter) {
        return Wedge(x, y, r);
    }
    if (r >= kGreenRingInner) {
        return kGreen;
    }
    if (r >= kBlueRingOuter) {
        return Wedge(x, y, r);
    }
    if (r >= kBlueRingInner) {
        return kBlue;
    }
    return r >= kBlueRingInner / 6 ? Wedge(x, y, r) : kRed;
}

Rgb TextCard(double x, double y) {
    for (const TextLine& line : kTextLines) {
        if (y < line.top || y >= line.top + line.height) {
            continue;
        }
        const double left = -TextWidth(line.text, line.height) / 2;
        if (InText(line.text, left, line.top, line.height, x, y)) {
            return kInk;
        }
    }
    return kCard;
}

Rgb Patches(double x, double y) {
    const SceneRect& p = kColourPatches;
    constexpr double kGap = 0.01;
    const double cellWidth = (p.right - p.left) / 2;
    const double cellHeight = (p.bottom - p.top) / 3;
    const int column = static_cast<int>((x - p.left) / cellWidth);
    const int row = static_cast<int>((y - p.top) / cellHeight);
    const double inX = x - p.left - column * cellWidth;
    const double inY = y - p.top - row * cellHeight;
    if (inX < kGap / 2 || inX > cellWidth - kGap / 2 || inY < kGap / 2 ||
        inY > cellHeight - kGap / 2) {
        return kWall;
    }
    return kPatchColours[(row * 2 + column) % 6];
}

// Stripes and a word just above black or just below white: the tone curve crushes or clips
// them until wide dynamic range or exposure brings them back.
Rgb Extremes(const SceneRect& area, double x, std::uint8_t base, std::uint8_t stripe) {
    const bool odd = static_cast<int>((x - area.left) / 0.02) % 2 == 1;
    return Grey(odd ? stripe : base);
}

Rgb Steps(double x) {
    const SceneRect& s = kGreySteps;
    int step = static_cast<int>((x - s.left) / (s.right - s.left) * kGreyStepCount);
    step = step < 0 ? 0 : step >= kGreyStepCount ? kGreyStepCount - 1 : step;
    return Grey(kGreyStepValues[step]);
}

Rgb Wall(double x, double y) {
    // A faint chequer, so that focus and noise show on the background too.
    const int cx = static_cast<int>(std::floor(x / 0.05));
    const int cy = static_cast<int>(std::floor(y / 0.05));
    const int d = ((cx + cy) & 1) != 0 ? 5 : 0;
    return Rgb{static_cast<std::uint8_t>(kWall.r + d), static_cast<std::uint8_t>(kWall.g + d),
               static_cast<std::uint8_t>(kWall.b + d)};
}

}  // namespace

Rgb At(double x, double y) {
    const double r2 = x * x + y * y;
    if (r2 < kRedRingOuter * kRedRingOuter) {
        return CentreTarget(x, y, std::sqrt(r2));
    }
    for (const Label& label : kLabels) {
        if (InText(label.text, label.left, label.top, label.height, x, y)) {
            return label.ink;
        }
    }
    if (kTextCard.Contains(x, y)) {
        return TextCard(x, y);
    }
    if (kGreyCard.Contains(x, y)) {
        return Grey(kGreyCardValue);
    }
    if (kColourPatches.Contains(x, y)) {
        return Patches(x, y);
    }
    if (kShadowArea.Contains(x, y)) {
        return Extremes(kShadowArea, x, 2, 8);
    }
    if (kHighlightArea.Contains(x, y)) {
        return Extremes(kHighlightArea, x, 236, 248);
    }
    if (kGreySteps.Contains(x, y)) {
        return Steps(x);
    }
    const double floorTop = kBallTrackY + kBallRadius + 0.002;
    if (y >= floorTop && y < floorTop + 0.004 &&
        std::fabs(x) < kBallTrackHalfLength + kBallRadius) {
        return Grey(30);
    }
    return Wall(x, y);
}

double BallX(std::uint32_t sequence) {
    const double length = 2 * kBallTrackHalfLength;
    const double travelled = std::fmod(sequence * kBallStepPerFrame, 2 * length);
    const double along = travelled < length ? travelled : 2 * length - travelled;
    return along - kBallTrackHalfLength;
}

void Render(double left, double top, double step, int width, int height, std::uint8_t* rgb) {
    // The chart is sampled once at every pixel corner, and each pixel is the mean of its four
    // corners: smooth edges at a quarter of the cost of four samples inside every pixel.
    std::vector<Rgb> above(width + 1);
    std::vector<Rgb> below(width + 1);
    auto sampleRow = [&](int j, std::vector<Rgb>& row) {
        const double y = top + j * step;
        for (int i = 0; i <= width; ++i) {
            row[i] = At(left + i * step, y);
        }
    };
    sampleRow(0, above);
    for (int j = 0; j < height; ++j) {
        sampleRow(j + 1, below);
        std::uint8_t* out = rgb + static_cast<std::size_t>(j) * width * 3;
        for (int i = 0; i < width; ++i) {
            const Rgb& a = above[i];
            const Rgb& b = above[i + 1];
            const Rgb& c = below[i];
            const Rgb& d = below[i + 1];
            out[3 * i] = static_cast<std::uint8_t>((a.r + b.r + c.r + d.r + 2) / 4);
            out[3 * i + 1] = static_cast<std::uint8_t>((a.g + b.g + c.g + d.g + 2) / 4);
            out[3 * i + 2] = static_cast<std::uint8_t>((a.b + b.b + c.b + d.b + 2) / 4);
        }
        above.swap(below);
    }
}

}  // namespace scene
