// The emulated camera's picture, drawn in-process: every function of the camera module must
// show in a way a test can measure from a capture or a snapshot, and the device's overlays
// (frame code and status line) must stay readable whatever the functions do.

#include "tools/video_device_emulator/picture.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "tools/video_device_emulator/frame_code_mat.h"
#include "tools/video_device_emulator/frame_format.h"
#include "tests/support/picture_probe.h"

namespace {

using picture_probe::MeanDifference;
using picture_probe::RingColour;
using picture_probe::ThroughJpeg;

constexpr int kWidth = 960;
constexpr int kHeight = 720;
constexpr std::uint32_t kSequence = 100;

// Settings without the shake, so that the chart sits where scene.h puts it.
PictureSettings Steady() {
    PictureSettings s;
    s.stabilizerLevel = kMaxStabilizerLevel;
    return s;
}

// The picture as a capture program gets it: drawn in the device's format, converted to BGR
// as OpenCV's V4L2 back end does.
cv::Mat Convert(const FrameFormat& format, const std::vector<std::uint8_t>& frame) {
    const int w = static_cast<int>(format.width);
    const int h = static_cast<int>(format.height);
    // The Mat only wraps the bytes of `frame`, which belong to the caller and are gone once Draw
    // returns, hence the clone. The YUYV branch needs none, since cvtColor writes into a Mat of
    // its own. Both wrappers are built without a row step, so the rows must be packed without
    // padding.
    if (format.pixelFormat == V4L2_PIX_FMT_BGR24) {
        return cv::Mat(h, w, CV_8UC3, const_cast<std::uint8_t*>(frame.data())).clone();
    }
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(h, w, CV_8UC2, const_cast<std::uint8_t*>(frame.data())), bgr,
                 cv::COLOR_YUV2BGR_YUYV);
    return bgr;
}

// The caller owns the Picture, so whatever it keeps from one frame to the next, such as the held
// picture of a freeze, carries over between calls. The size and layout of the buffer come from
// FitFormat, and Convert reads them from the same format.
cv::Mat Draw(Picture& picture, const PictureSettings& s, std::uint32_t sequence,
             std::uint32_t pixelFormat = V4L2_PIX_FMT_YUYV, int width = kWidth,
             int height = kHeight) {
    const FrameFormat format = FitFormat(pixelFormat, width, height);
    std::vector<std::uint8_t> frame(format.sizeImage);
    picture.Draw(format, sequence, s, frame.data());
    return Convert(format, frame);
}

// A fresh Picture and a fixed sequence number for each call, so that two shots taken with
// different settings can be compared without an earlier frame playing a part.
cv::Mat Shot(const PictureSettings& s, std::uint32_t pixelFormat = V4L2_PIX_FMT_YUYV,
             int width = kWidth, int height = kHeight) {
    Picture picture;
    return Draw(picture, s, kSequence, pixelFormat, width, height);
}

// The rows between the frame code and the status line: what the camera module shapes.
cv::Rect ChartRows(const cv::Mat& picture) {
    const int top = frame_code::GeometryFor(picture.cols, picture.rows).cellHeight;
    const int bottom = StatusBarFor(picture.cols, picture.rows, "X").top;
    return cv::Rect(0, top, picture.cols, bottom - top);
}

// A ring's radius grows in proportion to the zoom, so a single ring would have to grow sixtyfold
// between the first case and the last. The cases therefore change to another ring as the factor
// rises.
TEST(EmulatedPicture, ShowsTheZoomFactorAsTheSizeOfTheCentreRings) {
    const struct {
        double zoom;
        RingColour colour;
        double radiusAtOne;  // scene units
    } cases[] = {
        {1.0, RingColour::kRed, scene::kRedRingOuter},
        {1.7, RingColour::kRed, scene::kRedRingOuter},
        {2.5, RingColour::kGreen, scene::kGreenRingOuter},
        {5.0, RingColour::kGreen, scene::kGreenRingOuter},
        {12.5, RingColour::kGreen, scene::kGreenRingOuter},
        {30.0, RingColour::kBlue, scene::kBlueRingOuter},
        {60.0, RingColour::kBlue, scene::kBlueRingOuter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom);
        PictureSettings s = Steady();
        // The setting counts in thousandths: a zoom of 12.5 is passed as 12500.
        s.zoomMilli = static_cast<std::uint32_t>(c.zoom * 1000);
        const picture_probe::Ring ring = picture_probe::FindRing(Shot(s), c.colour);
        ASSERT_TRUE(ring.found) << "the ring was not found";
        // A scene unit is one picture height, so a radius in scene units times 720 gives pixels at
        // zoom 1. The tolerance is two pixels plus two percent: an expected radius of 200 may be
        // off by 6.
        const double expected = c.radiusAtOne * kHeight * c.zoom;
        EXPECT_NEAR(ring.radius, expected, 2 + expected * 0.02) << "the ring has the wrong size";
        EXPECT_NEAR(ring.centreX, kWidth / 2.0, 2) << "the zoom is not centred";
        EXPECT_NEAR(ring.centreY, kHeight / 2.0, 2) << "the zoom is not centred";
    }
}

TEST(EmulatedPicture, MirrorAndFlipTurnTheChartButNotTheOverlays) {
    PictureSettings plain = Steady();
    // The text is set by hand and names both functions even in the plain shot. The status line is
    // thus the same in every shot, and any difference between them comes from the chart.
    std::strcpy(plain.status, "ZOOM 1.0X  MIRROR  FLIP");
    const cv::Mat original = Shot(plain);
    const struct {
        bool mirror, flip;
        int flipCode;  // cv::flip's
    } cases[] = {{true, false, 1}, {false, true, 0}, {true, true, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mirror " << c.mirror << ", flip " << c.flip);
        PictureSettings s = plain;
        s.mirror = c.mirror;
        s.flip = c.flip;
        const cv::Mat turned = Shot(s);
        // The whole chart, turned about the centre; the overlays stay where they are.
        cv::Mat expected;
        // Code 1 swaps left and right, 0 swaps top and bottom, and -1 does both. The overlays in
        // `original` are turned along with the chart, so `expected` is of use only in the rows of
        // the chart.
        cv::flip(original, expected, c.flipCode);
        const cv::Rect chart = ChartRows(turned);
        // Turned upside down, the status bar lands at the top of `expected` and the frame code at
        // the bottom. Cutting 20 rows from each end of the chart leaves a margin for the two
        // overlays not being equally high.
        const cv::Rect inner(chart.x, chart.y + 20, chart.width, chart.height - 40);
        EXPECT_LT(MeanDifference(turned(inner), expected(inner)), 6)
            << "the picture is not the plain one turned around";
        // The check above would also pass on a chart that looks the same when turned. This one
        // shows that the chart is uneven enough for a turn to be seen.
        EXPECT_GT(MeanDifference(turned(inner), original(inner)), 20)
            << "the picture was not turned at all";
        std::uint32_t number = 0;
        // The code has to survive JPEG compression too, as it is read from snapshots as well as
        // from captures.
        ASSERT_TRUE(frame_code::Decode(ThroughJpeg(turned), &number)) << "no frame code";
        EXPECT_EQ(number, kSequence);
        EXPECT_EQ(picture_probe::ReadStatusLine(turned, plain.status), plain.status);
    }
}

TEST(EmulatedPicture, WhiteBalanceAndExposureShowOnTheGreyCard) {
    const double cardX = (scene::kGreyCard.left + scene::kGreyCard.right) / 2;
    const double cardY = (scene::kGreyCard.top + scene::kGreyCard.bottom) / 2;
    const cv::Scalar neutral = picture_probe::MeanAt(Shot(Steady()), cardX, cardY, 20);
    // Channels are in OpenCV's order, blue, green, red. Blue and red must agree within 3 for the
    // card to count as grey, and green may lie between 129 and 145. Starting from mid grey leaves
    // room for a change both ways.
    EXPECT_NEAR(neutral[0], neutral[2], 3) << "the grey card is not grey without gains";
    EXPECT_NEAR(neutral[1], 137, 8) << "the grey card is not mid grey at unity exposure";
    // Gains are multiples of kGainUnity, which leaves a channel as it is. A colour gain may move
    // its own channel only, while exposure must move all three the same way.
    const struct {
        const char* what;
        int redGain, blueGain, exposureGain;
        int blueChange, greenChange, redChange;  // sign of the change: -1, 0 or 1
    } cases[] = {
        {"red gain up", 2 * kGainUnity, kGainUnity, kGainUnity, 0, 0, 1},
        {"blue gain up", kGainUnity, 3 * kGainUnity / 2, kGainUnity, 1, 0, 0},
        {"red gain down", kGainUnity / 2, kGainUnity, kGainUnity, 0, 0, -1},
        {"exposure up", kGainUnity, kGainUnity, 3 * kGainUnity / 2, 1, 1, 1},
        {"exposure down", kGainUnity, kGainUnity, kGainUnity / 2, -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PictureSettings s = Steady();
        s.redGain = c.redGain;
        s.blueGain = c.blueGain;
        s.exposureGain = c.exposureGain;
        const cv::Scalar seen = picture_probe::MeanAt(Shot(s), cardX, cardY, 20);
        const int expected[3] = {c.blueChange, c.greenChange, c.redChange};
        for (int channel = 0; channel < 3; ++channel) {
            const double change = seen[channel] - neutral[channel];
            if (expected[channel] == 0) {
                EXPECT_NEAR(change, 0, 4) << "channel " << channel << " moved";
            } else {
                // Multiplying by the expected sign lets one bound serve both directions: a drop of
                // 40 where -1 is expected gives 40 and passes, while a rise of 40 there gives -40
                // and fails.
                EXPECT_GT(change * expected[channel], 25)
                    << "channel " << channel << " did not follow";
            }
        }
    }
}

TEST(EmulatedPicture, WideDynamicRangeBringsBackShadowAndHighlightDetail) {
    // The spread of values across the stripes tells whether they can be seen: an area crushed to
    // black or clipped to white is even, and its standard deviation falls towards zero.
    auto detail = [](const cv::Mat& picture, const SceneRect& area) {
        // Across the stripes, away from the word in the area.
        return picture_probe::StdDevAt(picture, (area.left + area.right) / 2, area.top + 0.025, 12);
    };
    PictureSettings wide = Steady();
    wide.dnrLevel = kMaxDnrLevel;  // noise would pass for detail
    // Copied after the noise reduction is set but before the wide dynamic range, so that the two
    // settings differ in the latter alone.
    PictureSettings plain = wide;
    wide.wdrLevel = kMaxWdrLevel;
    const cv::Mat without = Shot(plain);
    const cv::Mat with = Shot(wide);
    EXPECT_LT(detail(without, scene::kShadowArea), 1.5) << "the shadows are not crushed";
    EXPECT_LT(detail(without, scene::kHighlightArea), 1.5) << "the highlights are not clipped";
    EXPECT_GT(detail(with, scene::kShadowArea), 4) << "wide dynamic range left the shadows flat";
    EXPECT_GT(detail(with, scene::kHighlightArea), 4)
        << "wide dynamic range left the highlights flat";
}

TEST(EmulatedPicture, NoiseGrowsWithGainAndNoiseReductionTakesItAway) {
    // The spread of values over one patch stands for the noise. That it falls below a third with
    // the strongest reduction also shows that the patch has little texture of its own.
    auto noise = [](const PictureSettings& s) {
        return picture_probe::StdDevAt(Shot(s), -0.5, 0.0, 30);
    };
    PictureSettings s = Steady();
    const double plain = noise(s);
    s.dnrLevel = kMaxDnrLevel;
    const double reduced = noise(s);
    s.dnrLevel = 0;
    // Values that reach white are clipped there, which would cut the noise off and make a higher
    // gain look cleaner. Noise reduction is off again by now, as it would hide the growth.
    s.exposureGain = kGainUnity * 3 / 2;  // the card stays below white
    const double gained = noise(s);
    EXPECT_GT(plain, 1.5) << "the picture has no sensor noise";
    EXPECT_LT(reduced, plain / 3) << "noise reduction left the noise";
    EXPECT_GT(gained, plain * 1.2) << "more gain did not bring more noise";
}

TEST(EmulatedPicture, FocusBlursAndApertureSharpensTheStar) {
    // Contrast across the outer star's wedges, halfway out.
    auto contrast = [](const PictureSettings& s) {
        return picture_probe::StdDevAt(Shot(s), 0.0, -0.09, 6);
    };
    // Edge strength over the text card.
    auto edges = [](const PictureSettings& s) {
        cv::Mat grey, gradient;
        cv::cvtColor(Shot(s), grey, cv::COLOR_BGR2GRAY);
        // A Laplacian gives negative values on one side of an edge. Signed 16-bit output keeps
        // them for cv::abs, where 8 bits would clip them to zero and lose part of the edge
        // strength. The rectangle is in pixels and holds for the default 960x720 only.
        cv::Laplacian(grey(cv::Rect(300, 50, 360, 70)), gradient, CV_16S);
        return cv::mean(cv::abs(gradient))[0];
    };
    PictureSettings s = Steady();
    // Noise would add to the contrast and even more to the Laplacian, which reacts strongly to
    // single pixels, so it is kept out of all the measurements that follow.
    s.dnrLevel = kMaxDnrLevel;
    const double sharp = contrast(s);
    const double sharpEdges = edges(s);
    s.focusBlur = kMaxFocusBlur / 2;
    const double soft = contrast(s);
    s.focusBlur = kMaxFocusBlur;
    const double softest = contrast(s);
    // Blur goes back to zero before the aperture is raised, so that `sharpened` differs from
    // `sharpEdges` by the aperture alone.
    s.focusBlur = 0;
    s.aperture = 3;
    const double sharpened = edges(s);
    EXPECT_LT(soft, sharp * 0.8) << "focus blur did not soften the star";
    EXPECT_LT(softest, soft) << "more focus blur did not soften it more";
    EXPECT_GT(sharpened, sharpEdges * 1.15) << "aperture gain did not sharpen the edges";
}

TEST(EmulatedPicture, FreezeHoldsThePictureWhileTheFrameCodeCountsOn) {
    for (const std::uint32_t pixelFormat : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24}) {
        // One Picture serves the whole sequence of calls, because it has to remember the last live
        // picture. A new one for each frame would have nothing to hold.
        Picture picture;
        PictureSettings s;  // with the shake: everything that moves must hold
        const cv::Mat before = Draw(picture, s, 10, pixelFormat);
        s.freeze = true;
        s.zoomMilli = 3000;  // changes while frozen wait for the thaw
        const cv::Mat first = Draw(picture, s, 11, pixelFormat);
        const cv::Mat later = Draw(picture, s, 36, pixelFormat);
        // Only the chart is compared, since the frame code above it changes with every sequence
        // number. A largest difference of 0 means that not one channel of one pixel moved.
        const cv::Rect chart = ChartRows(before);
        EXPECT_EQ(cv::norm(first(chart), before(chart), cv::NORM_INF), 0)
            << "the frozen picture is not the last one before the freeze";
        EXPECT_EQ(cv::norm(later(chart), before(chart), cv::NORM_INF), 0)
            << "the frozen picture moved";
        std::uint32_t number = 0;
        ASSERT_TRUE(frame_code::Decode(later, &number));
        EXPECT_EQ(number, 36u) << "the frame code stopped with the picture";
        s.freeze = false;
        // The zoom of 3.0 that was set during the freeze takes effect here, so the chart has to
        // differ clearly from the one before it.
        const cv::Mat thawed = Draw(picture, s, 37, pixelFormat);
        EXPECT_GT(MeanDifference(thawed(chart), before(chart)), 20)
            << "the picture did not move on after the freeze";
    }
}

TEST(EmulatedPicture, TheStabilizerShrinksTheShakeLevelByLevel) {
    double previous = 1e9;
    for (int level = 0; level <= kMaxStabilizerLevel; ++level) {
        SCOPED_TRACE(testing::Message() << "stabilizer level " << level);
        Picture picture;
        PictureSettings s;
        s.stabilizerLevel = level;
        double lowX = 1e9, highX = -1e9, lowY = 1e9, highY = -1e9;
        // Twenty samples, frames 0 to 57, each give the ring's centre. The spread of the centres
        // is the shake, so no rest position needs to be known.
        for (std::uint32_t frame = 0; frame < 60; frame += 3) {
            const picture_probe::Ring ring =
                picture_probe::FindRing(Draw(picture, s, frame), RingColour::kRed);
            ASSERT_TRUE(ring.found);
            lowX = std::min(lowX, ring.centreX);
            highX = std::max(highX, ring.centreX);
            lowY = std::min(lowY, ring.centreY);
            highY = std::max(highY, ring.centreY);
        }
        // The wider of the two axes counts: centres from 470 to 485 across and from 355 to 362
        // down give a shake of 15 pixels.
        const double shake = std::max(highX - lowX, highY - lowY);
        if (level == 0) {
            EXPECT_GT(shake, 10) << "the picture does not shake";
        } else if (level == kMaxStabilizerLevel) {
            EXPECT_LE(shake, 2) << "the strongest level left a shake";
        } else {
            EXPECT_LT(shake, previous) << "this level shakes no less than the one below";
        }
        // Level 0 is held to a lower bound and the strongest level to an upper one. The levels
        // between them are each compared with the level just measured, so the loop must run
        // upwards.
        previous = shake;
    }
}

TEST(EmulatedPicture, EverySizeAndFormatGetsTheWholePictureAndItsOverlays) {
    PictureSettings busy;
    busy.zoomMilli = 1500;  // the red ring clear of both overlays at every size
    busy.aperture = 2;
    busy.wdrLevel = 40;
    busy.mirror = true;
    busy.flip = true;
    std::strcpy(busy.status, "ZOOM 1.5X  FOCUS MANUAL 40% SOFT  MIRROR  FLIP");
    const cv::Size sizes[] = {{160, 120}, {320, 240}, {480, 640}, {1280, 720}, {1920, 1080}};
    for (const std::uint32_t pixelFormat : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24}) {
        for (const cv::Size& size : sizes) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
            Picture picture;
            // This number has bits set in all four of its bytes, where a small one such as 100
            // would leave three of them zero and untested.
            const cv::Mat shot =
                Draw(picture, busy, 0x5A5A5A5A, pixelFormat, size.width, size.height);
            std::uint32_t number = 0;
            ASSERT_TRUE(frame_code::Decode(ThroughJpeg(shot), &number));
            EXPECT_EQ(number, 0x5A5A5A5Au);
            // As much of the line as fits, letter for letter.
            const std::string drawn = StatusBarFor(size.width, size.height, busy.status).text;
            const std::string read = picture_probe::ReadStatusLine(shot, busy.status);
            // The reader may return less than was drawn, so only that much is compared. An empty
            // result would match anything, which is why the next check asks for at least 20
            // characters.
            EXPECT_EQ(read, drawn.substr(0, read.size()));
            EXPECT_GE(read.size(), 20u) << "the status line has no room";
            const picture_probe::Ring ring = picture_probe::FindRing(shot, RingColour::kRed);
            EXPECT_TRUE(ring.found) << "the centre target is missing";
        }
    }
}

TEST(EmulatedPicture, TheStatusLineKeepsLargeLettersWhileItCanAndCanBeLeftOut) {
    PictureSettings s = Steady();
    std::strcpy(s.status, "ZOOM 1.0X  FOCUS AUTO  WB AUTO  AE AUTO  MODE 0");
    const cv::Mat shown = Shot(s);
    EXPECT_EQ(picture_probe::ReadStatusLineAt(shown, 2, std::strlen(s.status)), s.status)
        << "a short line is not drawn whole in large letters";
    // Too long for large letters with its double blanks, short enough without them.
    std::strcpy(s.status,
                "ZOOM 5.5X  FOCUS MAN 8% SOFT  WB MAN R16 B6  AE AUTO  WDR 96  MIRROR  STAB 0/0"
                "  MODE 0");
    // Closing up the seven double blanks shortens the line from 86 characters to 79.
    const std::string single =
        "ZOOM 5.5X FOCUS MAN 8% SOFT WB MAN R16 B6 AE AUTO WDR 96 MIRROR STAB 0/0 MODE 0";
    EXPECT_EQ(picture_probe::ReadStatusLineAt(Shot(s), 2, single.size()), single)
        << "a longer line did not close up to keep its large letters";
    s.showStatus = false;
    const cv::Mat hidden = Shot(s);
    // The place where the bar would be if it were shown. The status text stays set, so only the
    // showStatus flag can account for its absence, and a bar of letters on black would keep the
    // mean green value low.
    const StatusBar bar = StatusBarFor(kWidth, kHeight, s.status);
    const cv::Rect barArea(0, bar.top, kWidth, kHeight - bar.top);
    EXPECT_GT(cv::mean(hidden(barArea))[1], 40) << "the black bar is still there";
    EXPECT_FALSE(picture_probe::StatusLineHas(hidden, "ZOOM")) << "the line is still drawn";
}

}  // namespace
