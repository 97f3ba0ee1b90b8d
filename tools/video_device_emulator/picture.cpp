#include "tools/video_device_emulator/picture.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/video_device_emulator/bitmap_font.h"
#include "tools/video_device_emulator/frame_code.h"

namespace {

constexpr int kReferenceHeight = 720;  // sizes below are given for a picture this high
constexpr int kShakeAmplitude = 10;    // pixels at the reference height
constexpr int kShakeLeftPercent[kMaxStabilizerLevel + 1] = {100, 50, 25, 12, 0};
constexpr int kMaxZoomStep = 12;  // 64x; beyond, the last step is magnified
constexpr int kLevelsKept = 2;
constexpr int kNoisePeriod = 4096;  // bytes of noise to choose each row's start from
constexpr double kNoiseSigma = 3.0;
constexpr int kSharpenPerStep = 60;  // of 1024, per aperture step

struct Yuv {
    std::uint8_t y, u, v;
};

std::uint8_t Luma(int r, int g, int b) {
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// YUYV in the studio range of BT.601, which is what readers convert it from. The offsets keep
// every intermediate sum positive.
Yuv ToYuv(Rgb c) {
    return Yuv{Luma(c.r, c.g, c.b),
               static_cast<std::uint8_t>((-38 * c.r - 74 * c.g + 112 * c.b + 32896) >> 8),
               static_cast<std::uint8_t>((112 * c.r - 94 * c.g - 18 * c.b + 32896) >> 8)};
}

// One row of packed RGB in the device's pixel format.
void EncodeRow(std::uint32_t pixelFormat, const std::uint8_t* rgb, int width, std::uint8_t* out) {
    if (pixelFormat == V4L2_PIX_FMT_BGR24) {
        for (int x = 0; x < width; ++x) {
            out[3 * x] = rgb[3 * x + 2];
            out[3 * x + 1] = rgb[3 * x + 1];
            out[3 * x + 2] = rgb[3 * x];
        }
        return;
    }
    for (int x = 0; x + 1 < width; x += 2) {
        const std::uint8_t* a = rgb + 3 * x;
        const std::uint8_t* b = a + 3;
        const int r = (a[0] + b[0]) / 2;
        const int g = (a[1] + b[1]) / 2;
        const int bl = (a[2] + b[2]) / 2;
        out[2 * x] = Luma(a[0], a[1], a[2]);
        out[2 * x + 1] = static_cast<std::uint8_t>((-38 * r - 74 * g + 112 * bl + 32896) >> 8);
        out[2 * x + 2] = Luma(b[0], b[1], b[2]);
        out[2 * x + 3] = static_cast<std::uint8_t>((112 * r - 94 * g - 18 * bl + 32896) >> 8);
    }
}

// Writes one colour over x from..to (exclusive) of a row. In YUYV each pixel sets its luma
// and its half of the pair's chroma, so spans need not start on a pair.
void FillSpan(std::uint32_t pixelFormat, Rgb colour, int from, int to, std::uint8_t* row) {
    if (pixelFormat == V4L2_PIX_FMT_BGR24) {
        for (int x = from; x < to; ++x) {
            row[3 * x] = colour.b;
            row[3 * x + 1] = colour.g;
            row[3 * x + 2] = colour.r;
        }
        return;
    }
    const Yuv c = ToYuv(colour);
    for (int x = from; x < to; ++x) {
        row[2 * x] = c.y;
        row[2 * x + 1] = (x & 1) == 0 ? c.u : c.v;
    }
}

std::uint8_t Clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The sensor's tone curve without wide dynamic range: black below 16, white above 224, so
// the chart's deepest shadows and brightest highlights lose their detail.
double PlainTone(double x) { return (x - 16) * 255 / 208; }

// With full wide dynamic range: nothing crushed or clipped within the chart's range, the
// shadows lifted most.
double WideTone(double x) {
    const double t = x / 255;
    return 20 + 215 * (0.5 * std::sqrt(t) + 0.5 * t);
}

std::uint32_t Mix(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// Box blur of packed RGB, radius r, edges repeated: a row pass and a column pass of running
// sums, so the cost does not grow with the radius.
void BoxBlur(std::vector<std::uint8_t>& rgb, int width, int height, int r) {
    const int span = 2 * r + 1;
    const int inverse = ((1 << 16) + span / 2) / span;  // dividing by span, as a product
    auto mean = [inverse](int sum) { return static_cast<std::uint8_t>((sum * inverse) >> 16); };
    std::vector<std::uint8_t> rows(rgb.size());
    std::vector<int> sum(static_cast<std::size_t>(width) * 3);
    for (int j = 0; j < height; ++j) {
        const std::uint8_t* in = rgb.data() + static_cast<std::size_t>(j) * width * 3;
        std::uint8_t* out = rows.data() + static_cast<std::size_t>(j) * width * 3;
        int s[3] = {0, 0, 0};
        for (int k = -r - 1; k < r; ++k) {
            const int x = std::clamp(k, 0, width - 1);
            for (int c = 0; c < 3; ++c) {
                s[c] += in[3 * x + c];
            }
        }
        for (int i = 0; i < width; ++i) {
            const int add = std::min(i + r, width - 1);
            const int drop = std::max(i - r - 1, 0);
            for (int c = 0; c < 3; ++c) {
                s[c] += in[3 * add + c] - in[3 * drop + c];
                out[3 * i + c] = mean(s[c]);
            }
        }
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    std::fill(sum.begin(), sum.end(), 0);
    for (int k = -r - 1; k < r; ++k) {
        const std::uint8_t* row = rows.data() + std::clamp(k, 0, height - 1) * stride;
        for (std::size_t i = 0; i < stride; ++i) {
            sum[i] += row[i];
        }
    }
    for (int j = 0; j < height; ++j) {
        const std::uint8_t* add = rows.data() + std::min(j + r, height - 1) * stride;
        const std::uint8_t* drop = rows.data() + std::max(j - r - 1, 0) * stride;
        std::uint8_t* out = rgb.data() + j * stride;
        for (std::size_t i = 0; i < stride; ++i) {
            sum[i] += add[i] - drop[i];
            out[i] = mean(sum[i]);
        }
    }
}

// out = in + up - down, saturating, sixteen bytes at a time where the compiler can: the one
// pass over every byte of every frame.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

void AddNoise(const std::uint8_t* in, const std::uint8_t* up, const std::uint8_t* down,
              std::size_t count, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Bytes16 a, u, d;
        std::memcpy(&a, in + i, 16);
        std::memcpy(&u, up + i, 16);
        std::memcpy(&d, down + i, 16);
        const Bytes16 raised = a + u;
        a = raised | static_cast<Bytes16>(raised < a);  // all ones where it wrapped
        const Bytes16 lowered = a - d;
        a = lowered & ~static_cast<Bytes16>(lowered > a);
        std::memcpy(out + i, &a, 16);
    }
    for (; i < count; ++i) {
        const int v = in[i] + up[i] - down[i];
        out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Packed RGB made `factor` times smaller each way by taking the mean of each block (the
// blocks at the right and bottom edges may be cut short); a factor of 1 copies.
void Shrink(const std::vector<std::uint8_t>& rgb, int width, int height, int factor,
            std::vector<std::uint8_t>& out) {
    if (factor == 1) {
        out = rgb;
        return;
    }
    const int w = (width + factor - 1) / factor;
    const int h = (height + factor - 1) / factor;
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    out.resize(static_cast<std::size_t>(w) * h * 3);
    std::vector<int> columnSums(stride);  // a block row's sum, column by column
    for (int j = 0; j < h; ++j) {
        std::fill(columnSums.begin(), columnSums.end(), 0);
        const int lastRow = std::min(height, (j + 1) * factor);
        for (int y = j * factor; y < lastRow; ++y) {
            const std::uint8_t* row = rgb.data() + y * stride;
            for (std::size_t k = 0; k < stride; ++k) {
                columnSums[k] += row[k];
            }
        }
        const int rowsTaken = lastRow - j * factor;
        std::uint8_t* q = out.data() + static_cast<std::size_t>(j) * w * 3;
        for (int i = 0; i < w; ++i) {
            const int lastColumn = std::min(width, (i + 1) * factor);
            const int count = (lastColumn - i * factor) * rowsTaken;
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int x = i * factor; x < lastColumn; ++x) {
                    sum += columnSums[3 * x + c];
                }
                q[3 * i + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
            }
        }
    }
}

// A level pixel ready to be gathered into the device's format: BGR for BGR24, and Y, U, V of
// its own for YUYV, whose pairs then take the mean of their two chroma samples.
void EncodeReadyRow(std::uint32_t pixelFormat, const std::uint8_t* rgb, int width,
                    std::uint8_t* out) {
    if (pixelFormat == V4L2_PIX_FMT_BGR24) {
        EncodeRow(pixelFormat, rgb, width, out);
        return;
    }
    for (int x = 0; x < width; ++x) {
        const Yuv c = ToYuv(Rgb{rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]});
        out[3 * x] = c.y;
        out[3 * x + 1] = c.u;
        out[3 * x + 2] = c.v;
    }
}

// One view row from a ready level row, `columns` giving each pixel's byte offset in it.
void GatherRow(std::uint32_t pixelFormat, const std::uint8_t* ready, const int* columns, int width,
               std::uint8_t* out) {
    if (pixelFormat == V4L2_PIX_FMT_BGR24) {
        for (int x = 0; x < width; ++x) {
            std::memcpy(out + 3 * x, ready + columns[x], 3);
        }
        return;
    }
    for (int x = 0; x + 1 < width; x += 2) {
        const std::uint8_t* a = ready + columns[x];
        const std::uint8_t* b = ready + columns[x + 1];
        out[2 * x] = a[0];
        out[2 * x + 1] = static_cast<std::uint8_t>((a[1] + b[1] + 1) >> 1);
        out[2 * x + 2] = b[0];
        out[2 * x + 3] = static_cast<std::uint8_t>((a[2] + b[2] + 1) >> 1);
    }
}

// Aperture gain: an unsharp mask of the four neighbours over packed RGB, each finished row
// handed to `emit` with its number; the edge rows and columns stay as they are.
template <typename Emit>
void Sharpen(const std::vector<std::uint8_t>& rgb, int width, int height, int aperture, Emit emit) {
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    const int amount = std::clamp(aperture, 0, kMaxAperture) * kSharpenPerStep;
    std::vector<std::uint8_t> sharpened(stride);
    for (int j = 0; j < height; ++j) {
        const std::uint8_t* row = rgb.data() + j * stride;
        const std::uint8_t* source = row;
        if (amount > 0 && j > 0 && j + 1 < height) {
            const std::uint8_t* up = row - stride;
            const std::uint8_t* down = row + stride;
            std::memcpy(sharpened.data(), row, 3);
            std::memcpy(sharpened.data() + stride - 3, row + stride - 3, 3);
            for (std::size_t i = 3; i + 3 < stride; ++i) {
                const int edge = 4 * row[i] - up[i] - down[i] - row[i - 3] - row[i + 3];
                sharpened[i] = Clamp255(row[i] + edge * amount / 1024);
            }
            source = sharpened.data();
        }
        emit(j, source);
    }
}

}  // namespace

bool Picture::ReadyKey::operator==(const ReadyKey& o) const {
    return redGain == o.redGain && blueGain == o.blueGain && exposureGain == o.exposureGain &&
           wdrLevel == o.wdrLevel && aperture == o.aperture && blur == o.blur;
}

bool Picture::ViewKey::operator==(const ViewKey& o) const {
    return zoomMilli == o.zoomMilli && focusBlur == o.focusBlur && redGain == o.redGain &&
           blueGain == o.blueGain && exposureGain == o.exposureGain && wdrLevel == o.wdrLevel &&
           aperture == o.aperture && mirror == o.mirror && flip == o.flip;
}

void Picture::Shake(std::uint32_t sequence, int stabilizerLevel, int height, int* dx, int* dy) {
    // Two slow sways of unrelated periods, so the shake never looks like a loop.
    constexpr double kTwoPi = 6.28318530717958647692;
    const double t = sequence;
    const double x = 0.65 * std::sin(kTwoPi * t / 53) + 0.35 * std::sin(kTwoPi * t / 19 + 1);
    const double y = 0.6 * std::sin(kTwoPi * t / 41 + 2) + 0.4 * std::sin(kTwoPi * t / 23);
    const int level = std::clamp(stabilizerLevel, 0, kMaxStabilizerLevel);
    const double amplitude = static_cast<double>(kShakeAmplitude) * height / kReferenceHeight *
                             kShakeLeftPercent[level] / 100;
    *dx = 2 * static_cast<int>(std::lround(x * amplitude / 2));
    *dy = static_cast<int>(std::lround(y * amplitude));
}

void Picture::Reset(const FrameFormat& format) {
    format_ = format;
    bytesPerPixel_ = BytesPerPixel(format.pixelFormat);
    const int width = static_cast<int>(format.width);
    const int height = static_cast<int>(format.height);
    unit_ = std::min<double>(height, width * 3.0 / 4.0);
    const int amplitude = (kShakeAmplitude * height + kReferenceHeight - 1) / kReferenceHeight;
    margin_ = (amplitude + 3) & ~1;
    viewWidth_ = width + 2 * margin_;
    viewHeight_ = height + 2 * margin_;
    levels_.clear();
    haveView_ = false;
    noiseKey_[0] = noiseKey_[1] = -1;
    haveLast_ = false;
}

Picture::Level& Picture::LevelFor(int step) {
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        if (levels_[i].step == step) {
            std::rotate(levels_.begin(), levels_.begin() + i, levels_.begin() + i + 1);
            return levels_.front();
        }
    }
    if (levels_.size() >= kLevelsKept) {
        levels_.pop_back();
    }
    Level level;
    level.step = step;
    level.rgb.resize(static_cast<std::size_t>(viewWidth_) * viewHeight_ * 3);
    const double scale = unit_ * std::pow(2.0, step / 2.0);  // pixels per scene unit
    scene::Render(-viewWidth_ / 2.0 / scale, -viewHeight_ / 2.0 / scale, 1 / scale, viewWidth_,
                  viewHeight_, level.rgb.data());
    levels_.insert(levels_.begin(), std::move(level));
    return levels_.front();
}

void Picture::MakeToneTables(const ViewKey& key) {
    const double wdr = std::clamp(key.wdrLevel, 0, kMaxWdrLevel) / double(kMaxWdrLevel);
    const int gains[3] = {key.redGain, kGainUnity, key.blueGain};
    for (int c = 0; c < 3; ++c) {
        const double gain = double(std::max(gains[c], 0)) * std::max(key.exposureGain, 0) /
                            (double(kGainUnity) * kGainUnity);
        for (int v = 0; v < 256; ++v) {
            const double x = v * gain;
            tone_[c][v] = Clamp255(static_cast<int>(
                std::lround(PlainTone(x) * (1 - wdr) + std::min(WideTone(x), 255.0) * wdr)));
        }
    }
}

void Picture::MakeView(const ViewKey& key) {
    const int w = viewWidth_;
    const int h = viewHeight_;
    zoom_ = std::max(1.0, key.zoomMilli / 1000.0);
    const int step = std::min(kMaxZoomStep, static_cast<int>(std::floor(2 * std::log2(zoom_))));
    MakeToneTables(key);
    const Ready& ready = ReadyFor(LevelFor(step), key);

    // The optics: each view pixel takes the nearest pixel of the prepared level, the level
    // being at most a factor of 1.41 coarser. Mirror and flip read it backwards.
    const double ratio = std::pow(2.0, step / 2.0) / zoom_;
    std::vector<int> columns(w);
    for (int i = 0; i < w; ++i) {
        const int from = key.mirror ? w - 1 - i : i;
        const int x = std::clamp(
            static_cast<int>(std::floor(w / 2.0 + (from + 0.5 - w / 2.0) * ratio)), 0, w - 1);
        columns[i] = x / ready.factor * 3;
    }
    const std::size_t viewStride = static_cast<std::size_t>(w) * bytesPerPixel_;
    const std::size_t readyStride = static_cast<std::size_t>(ready.width) * 3;
    view_.resize(viewStride * h);
    for (int j = 0; j < h; ++j) {
        const int from = key.flip ? h - 1 - j : j;
        const int y = std::clamp(
            static_cast<int>(std::floor(h / 2.0 + (from + 0.5 - h / 2.0) * ratio)), 0, h - 1);
        GatherRow(format_.pixelFormat, ready.pixels.data() + y / ready.factor * readyStride,
                  columns.data(), w, view_.data() + j * viewStride);
    }
    viewKey_ = key;
    haveView_ = true;
}

// Everything after the lens but the scale is done once on the level, so that a frame of a
// zoom drive costs only the gather. Defocus is blurred at half the resolution: a blurred
// picture has no detail the halving would lose, and each step of a focus drive costs a
// quarter of the work. (At a quarter, the blocks of the gather would show.)
const Picture::Ready& Picture::ReadyFor(Level& level, const ViewKey& key) {
    const int blur = std::clamp(key.focusBlur, 0, kMaxFocusBlur) *
                     static_cast<int>(format_.height) / kReferenceHeight;
    const ReadyKey wanted{key.redGain,  key.blueGain, key.exposureGain,
                          key.wdrLevel, key.aperture, key.focusBlur > 0 ? std::max(1, blur) : 0};
    Ready& ready = level.ready;
    if (ready.valid && ready.key == wanted) {
        return ready;
    }
    ready.factor = wanted.blur > 0 ? 2 : 1;
    ready.width = (viewWidth_ + ready.factor - 1) / ready.factor;
    const int height = (viewHeight_ + ready.factor - 1) / ready.factor;
    Shrink(level.rgb, viewWidth_, viewHeight_, ready.factor, work_);
    if (wanted.blur / ready.factor > 0) {
        BoxBlur(work_, ready.width, height, wanted.blur / ready.factor);
    }
    ApplyTone(work_);
    ready.pixels.resize(work_.size());
    Sharpen(work_, ready.width, height, key.aperture, [&](int j, const std::uint8_t* row) {
        EncodeReadyRow(format_.pixelFormat, row, ready.width,
                       ready.pixels.data() + static_cast<std::size_t>(j) * ready.width * 3);
    });
    ready.key = wanted;
    ready.valid = true;
    return ready;
}

void Picture::ApplyTone(std::vector<std::uint8_t>& rgb) const {
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        rgb[i] = tone_[0][rgb[i]];
        rgb[i + 1] = tone_[1][rgb[i + 1]];
        rgb[i + 2] = tone_[2][rgb[i + 2]];
    }
}

void Picture::MakeNoise(int dnrLevel, int exposureGain) {
    noiseKey_[0] = dnrLevel;
    noiseKey_[1] = exposureGain;
    // More gain, more noise; noise reduction takes up to nine tenths of it away.
    const double gain = std::clamp(exposureGain / double(kGainUnity), 1.0, 4.0);
    const double kept = 1 - 0.9 * std::clamp(dnrLevel, 0, kMaxDnrLevel) / kMaxDnrLevel;
    const double sigma = kNoiseSigma * gain * kept;
    noiseUp_.assign(format_.bytesPerLine + kNoisePeriod, 0);
    noiseDown_.assign(noiseUp_.size(), 0);
    std::uint32_t state = 0x9e3779b9U;
    const bool yuyv = format_.pixelFormat == V4L2_PIX_FMT_YUYV;
    for (std::size_t i = 0; i < noiseUp_.size(); ++i) {
        // The sum of four uniform values is near enough to the normal distribution.
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            state = Mix(state + static_cast<std::uint32_t>(i * 4 + k));
            sum += (state & 0xffff) / 65535.0 - 0.5;
        }
        const double scale = yuyv && (i % 2 == 1) ? sigma / 2 : sigma;  // chroma is quieter
        const long n = std::clamp(std::lround(sum * scale * 1.73), -127L, 127L);
        noiseUp_[i] = static_cast<std::uint8_t>(n > 0 ? n : 0);
        noiseDown_[i] = static_cast<std::uint8_t>(n < 0 ? -n : 0);
    }
}

void Picture::Prepare(const FrameFormat& format, const PictureSettings& settings) {
    if (format.pixelFormat != format_.pixelFormat || format.width != format_.width ||
        format.height != format_.height) {
        Reset(format);
    }
    const ViewKey key{settings.zoomMilli, settings.focusBlur,    settings.redGain,
                      settings.blueGain,  settings.exposureGain, settings.wdrLevel,
                      settings.aperture,  settings.mirror,       settings.flip};
    if (!haveView_ || !(key == viewKey_)) {
        MakeView(key);
    }
    if (noiseKey_[0] != settings.dnrLevel || noiseKey_[1] != settings.exposureGain) {
        MakeNoise(settings.dnrLevel, settings.exposureGain);
    }
}

void Picture::Compose(std::uint32_t sequence, const PictureSettings& settings,
                      std::uint8_t* frame) {
    Prepare(format_, settings);
    int dx = 0;
    int dy = 0;
    Shake(sequence, settings.stabilizerLevel, static_cast<int>(format_.height), &dx, &dy);
    const std::size_t bytes = format_.bytesPerLine;
    const std::size_t viewStride = static_cast<std::size_t>(viewWidth_) * bytesPerPixel_;
    for (std::uint32_t y = 0; y < format_.height; ++y) {
        // The view shows the chart where it would be without the shake; reading it shifted
        // the other way moves the picture by (dx, dy).
        const std::uint8_t* in = view_.data() + (y + margin_ - dy) * viewStride +
                                 static_cast<std::size_t>(margin_ - dx) * bytesPerPixel_;
        const std::size_t start = Mix(sequence * 7919u + y) % kNoisePeriod & ~3u;
        AddNoise(in, noiseUp_.data() + start, noiseDown_.data() + start, bytes, frame + y * bytes);
    }
    DrawBall(sequence, dx, dy, frame);
}

void Picture::DrawBall(std::uint32_t sequence, int dx, int dy, std::uint8_t* frame) const {
    const double scale = unit_ * zoom_;
    double x = scene::BallX(sequence) * scale;
    double y = scene::kBallTrackY * scale;
    if (viewKey_.mirror) {
        x = -x;
    }
    if (viewKey_.flip) {
        y = -y;
    }
    const double cx = format_.width / 2.0 + x + dx;
    const double cy = format_.height / 2.0 + y + dy;
    const double r = scene::kBallRadius * scale;
    const Rgb colour = {tone_[0][scene::kBallColour.r], tone_[1][scene::kBallColour.g],
                        tone_[2][scene::kBallColour.b]};
    const int top = std::max(0, static_cast<int>(std::ceil(cy - r)));
    const int bottom = std::min(static_cast<int>(format_.height), static_cast<int>(cy + r) + 1);
    for (int j = top; j < bottom; ++j) {
        const double half = std::sqrt(std::max(0.0, r * r - (j + 0.5 - cy) * (j + 0.5 - cy)));
        const int from = std::max(0, static_cast<int>(std::lround(cx - half)));
        const int to =
            std::min(static_cast<int>(format_.width), static_cast<int>(std::lround(cx + half)));
        if (from < to) {
            FillSpan(format_.pixelFormat, colour, from, to, frame + j * format_.bytesPerLine);
        }
    }
}

void Picture::DrawFrameCode(std::uint32_t sequence, std::uint8_t* frame) const {
    constexpr Rgb kWhite = {255, 255, 255};
    constexpr Rgb kBlack = {0, 0, 0};
    constexpr Rgb kGrey = {128, 128, 128};
    const int width = static_cast<int>(format_.width);
    const frame_code::Geometry code =
        frame_code::GeometryFor(width, static_cast<int>(format_.height));
    const std::uint32_t rows = std::min<std::uint32_t>(code.cellHeight, format_.height);
    std::uint8_t* first = frame;
    const int cells = code.cellWidth > 0 ? frame_code::kBitCount : 0;
    for (int cell = 0; cell < cells; ++cell) {
        FillSpan(format_.pixelFormat, frame_code::BitOf(sequence, cell) ? kWhite : kBlack,
                 cell * code.cellWidth, (cell + 1) * code.cellWidth, first);
    }
    FillSpan(format_.pixelFormat, kGrey, cells * code.cellWidth, width, first);
    for (std::uint32_t y = 1; y < rows; ++y) {
        std::memcpy(frame + y * format_.bytesPerLine, first, format_.bytesPerLine);
    }
}

void Picture::DrawStatus(const char* text, std::uint8_t* frame) const {
    const int width = static_cast<int>(format_.width);
    const int height = static_cast<int>(format_.height);
    const StatusBar bar = StatusBarFor(width, height, text);
    const int length = static_cast<int>(bar.text.size());
    const int scale = bar.scale;
    const int top = bar.top;
    constexpr Rgb kBar = {0, 0, 0};
    constexpr Rgb kInk = {235, 235, 235};
    for (int y = top; y < height; ++y) {
        std::uint8_t* row = frame + static_cast<std::size_t>(y) * format_.bytesPerLine;
        FillSpan(format_.pixelFormat, kBar, 0, width, row);
        const int glyphRow = (y - top) / scale - kStatusIndent;
        if (glyphRow < 0 || glyphRow >= kGlyphHeight) {
            continue;
        }
        for (int i = 0; i < length; ++i) {
            const int left = (kStatusIndent + i * kGlyphAdvance) * scale;
            if (left + kGlyphWidth * scale > width) {
                break;
            }
            const std::uint8_t bits = GlyphRow(bar.text[i], glyphRow);
            for (int column = 0; column < kGlyphWidth; ++column) {
                if (((bits >> (kGlyphWidth - 1 - column)) & 1u) == 0) {
                    continue;
                }
                const int x = left + column * scale;
                if (bytesPerPixel_ == 3) {
                    FillSpan(format_.pixelFormat, kInk, x, x + scale, row);
                } else {
                    // Luma only: the bar's chroma is neutral already, and pairs need not
                    // line up with the glyph's columns.
                    for (int k = x; k < x + scale; ++k) {
                        row[2 * k] = Luma(kInk.r, kInk.g, kInk.b);
                    }
                }
            }
        }
    }
}

StatusBar StatusBarFor(int width, int height, const std::string& text) {
    std::string single;
    for (char c : text) {
        if (c != ' ' || single.empty() || single.back() != ' ') {
            single += c;
        }
    }
    auto fits = [width](const std::string& line, int scale) {
        return (kStatusIndent + static_cast<int>(line.size()) * kGlyphAdvance) * scale <= width;
    };
    int scale = std::max(1, height / kStatusRowsPerScale);
    for (; scale > 1; --scale) {
        if (fits(text, scale) || fits(single, scale)) {
            break;
        }
    }
    const int barHeight = (kGlyphHeight + 2 * kStatusIndent) * scale;
    return StatusBar{scale, height - barHeight, fits(text, scale) ? text : single};
}

void Picture::Draw(const FrameFormat& format, std::uint32_t sequence,
                   const PictureSettings& settings, std::uint8_t* frame) {
    if (format.pixelFormat != format_.pixelFormat || format.width != format_.width ||
        format.height != format_.height) {
        Reset(format);
    }
    // A frozen module repeats its last picture, the device's overlays go on counting. The
    // picture is drawn again from what it was made of, which the caches still hold.
    if (settings.freeze && haveLast_) {
        Compose(lastSequence_, lastShown_, frame);
    } else {
        Compose(sequence, settings, frame);
        lastSequence_ = sequence;
        lastShown_ = settings;
        haveLast_ = true;
    }
    DrawFrameCode(sequence, frame);
    if (settings.showStatus && settings.status[0] != '\0') {
        DrawStatus(settings.status, frame);
    }
}
