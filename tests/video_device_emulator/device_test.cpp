// The emulated device through the bare V4L2 calls, for what OpenCV does not show: the buffer
// fields, blocking and polling, dropped frames, format fitting and both time_t layouts of
// struct v4l2_buffer, and what an MJPEG camera delivers.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tools/video_device_emulator/buffer_abi.h"
#include "tools/video_device_emulator/frame_code_mat.h"

namespace {

// Drives the camera at /dev/video0 with plain open, ioctl, poll and mmap calls and compares its
// answers with those of a V4L2 driver. The streaming tests share RawCamera: they set format and
// interval first, then Start() maps and queues buffers, and frames go round between Dequeue(), a
// look at the mapped bytes and Queue(). Pixel formats and faults are chosen through environment
// variables that are set before the device is opened. The last tests work on descriptor numbers
// instead, following the camera through copies, a fork and closes that bypass the C library.
constexpr const char* kDevice = "/dev/video0";
// Only a bound on a hang, since poll() returns as soon as a frame is there. The slowest stream
// here runs at one frame per second, which leaves several intervals of slack.
constexpr int kPollTimeoutMs = 5000;
constexpr std::uint32_t kMicrosecondsPerSecond = 1000000;

// A bare V4L2 client of the emulated camera, as a capture program drives it.
class RawCamera {
  public:
    // A failed open leaves fd_ at -1 and is not reported here, because gtest's ASSERT macros
    // cannot be used in a constructor. Tests check fd() right after building the camera.
    explicit RawCamera(int openFlags) : fd_(open(kDevice, openFlags)) {}
    // A mapping outlives the descriptor it was made from, so closing alone would leave the buffers
    // mapped. Each is unmapped with the length that QUERYBUF gave for it.
    ~RawCamera() {
        for (const auto& m : mappings_) {
            munmap(m.first, m.second);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A copy would unmap the same buffers and close the same number a second time, when that
    // number may already belong to another file.
    RawCamera(const RawCamera&) = delete;
    RawCamera& operator=(const RawCamera&) = delete;

    int fd() const { return fd_; }

    // The request's errno, or 0 when it succeeded.
    int Request(unsigned long request, void* arg) {
        // errno is read only after a failure; a successful call leaves whatever an earlier one put
        // there.
        return ioctl(fd_, request, arg) == 0 ? 0 : errno;
    }

    // S_FMT writes the granted format back into the structure, so the result is what the camera
    // gives, not what was asked: YUYV at 961x721 comes back as 960x720. Size and stride
    // calculations must use this result.
    v4l2_format SetFormat(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height) {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.pixelformat = pixelFormat;
        f.fmt.pix.width = width;
        f.fmt.pix.height = height;
        EXPECT_EQ(Request(VIDIOC_S_FMT, &f), 0) << "S_FMT was refused";
        return f;
    }

    // The interval is the time per frame in seconds, so 1/30 means 30 frames a second. S_PARM
    // writes back the interval it settled on: a request for 1/1000 returns 1/120.
    v4l2_fract SetInterval(std::uint32_t numerator, std::uint32_t denominator) {
        v4l2_streamparm p{};
        p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        p.parm.capture.timeperframe = {numerator, denominator};
        EXPECT_EQ(Request(VIDIOC_S_PARM, &p), 0) << "S_PARM was refused";
        return p.parm.capture.timeperframe;
    }

    // Allocates and maps the buffers and starts the stream, with the first `queued` of them
    // handed to the device.
    void Start(std::uint32_t buffers, std::uint32_t queued) {
        v4l2_requestbuffers r{};
        r.count = buffers;
        r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        r.memory = V4L2_MEMORY_MMAP;
        // ASSERT macros return without a value, which is why Start() is void. They leave this
        // function, not the test that called it.
        ASSERT_EQ(Request(VIDIOC_REQBUFS, &r), 0) << "REQBUFS was refused";
        // V4L2 lets a device grant a different count from the one asked for. The loops below run
        // to `buffers`, so the two must agree.
        ASSERT_EQ(r.count, buffers) << "the device granted another number of buffers";
        for (std::uint32_t i = 0; i < buffers; ++i) {
            v4l2_buffer b = Blank(i);
            ASSERT_EQ(Request(VIDIOC_QUERYBUF, &b), 0) << "QUERYBUF was refused";
            // The offset from QUERYBUF tells the device which buffer is meant. The mapping is
            // read-only because the tests only look at frames; writing through it would crash.
            void* p = mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd_, b.m.offset);
            ASSERT_NE(p, MAP_FAILED) << "buffer " << i << " could not be mapped";
            // Appended in index order, so that entry i belongs to buffer i. Data() and
            // DrawnNumber() index by b.index and rely on this.
            mappings_.emplace_back(p, b.length);
        }
        // Buffers are queued before STREAMON so that the very first frame finds one. With `queued`
        // at 0 the stream starts with nowhere to put its frames, as the dropped-frame test wants.
        for (std::uint32_t i = 0; i < queued; ++i) {
            Queue(i);
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(Request(VIDIOC_STREAMON, &type), 0) << "STREAMON was refused";
    }

    // Gives the buffer back to the device, which may then write the next frame into it. Whatever a
    // test wants from the mapped bytes must be read before this call.
    void Queue(std::uint32_t index) {
        v4l2_buffer b = Blank(index);
        EXPECT_EQ(Request(VIDIOC_QBUF, &b), 0) << "QBUF of buffer " << index << " was refused";
    }

    // The next filled buffer, waiting for it with poll() on a non-blocking descriptor.
    v4l2_buffer Dequeue() {
        // The index 0 is only a filler: DQBUF overwrites it with the index of the buffer that was
        // filled.
        v4l2_buffer b = Blank(0);
        int error;
        while ((error = Request(VIDIOC_DQBUF, &b)) == EAGAIN) {
            pollfd ready = {fd_, POLLIN, 0};
            // Zero means the timeout ran out and -1 that poll() failed. Either way `error` is
            // still EAGAIN after the break, so the check below fails too and the caller gets a
            // buffer that holds no frame.
            if (poll(&ready, 1, kPollTimeoutMs) != 1) {
                ADD_FAILURE() << "poll() did not report the next frame";
                break;
            }
        }
        EXPECT_EQ(error, 0) << "DQBUF failed";
        return b;
    }

    const std::uint8_t* Data(const v4l2_buffer& b) const {
        return static_cast<const std::uint8_t*>(mappings_[b.index].first);
    }

    // The frame number drawn in a dequeued BGR24 buffer, or nothing.
    bool DrawnNumber(const v4l2_buffer& b, const v4l2_format& f, std::uint32_t* number) const {
        // The layout comes from `f`, so it has to be the format SetFormat() returned for this
        // stream, not the one asked for.
        return frame_code::Decode(static_cast<const std::uint8_t*>(mappings_[b.index].first),
                                  f.fmt.pix.width, f.fmt.pix.height, f.fmt.pix.bytesperline,
                                  number);
    }

    // Value-initialised, so the fields not set here, the reserved ones among them, are zero. It is
    // static and public for tests that issue DQBUF themselves instead of going through Dequeue().
    static v4l2_buffer Blank(std::uint32_t index) {
        v4l2_buffer b{};
        b.index = index;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        return b;
    }

  private:
    int fd_;
    // Address and length of each buffer, at the position of its V4L2 index.
    std::vector<std::pair<void*, std::size_t>> mappings_;
};

std::int64_t Microseconds(const v4l2_buffer& b) {
    // Widened before the multiplication, because seconds times a million passes 32 bits after
    // about 4295 seconds. A stamp of 5 s and 250000 us gives 5250000.
    return static_cast<std::int64_t>(b.timestamp.tv_sec) * kMicrosecondsPerSecond +
           b.timestamp.tv_usec;
}

TEST(EmulatedV4l2Device, EachBufferShowsItsSequenceNumberAndIsStampedOnTheFrameClock) {
    // Declared before the camera, so it is in force when the device opens and is undone only after
    // the camera has closed.
    ScopedEnvironment bgr("VIDEO_EMU_PIXEL_FORMAT", "BGR24");
    RawCamera camera(O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera.fd(), 0) << "the emulated camera did not open";
    const v4l2_format format = camera.SetFormat(V4L2_PIX_FMT_BGR24, 320, 240);
    ASSERT_EQ(format.fmt.pix.pixelformat, V4L2_PIX_FMT_BGR24) << "BGR24 was asked for in vain";
    camera.SetInterval(1, 30);
    camera.Start(4, 4);

    v4l2_buffer previous{};
    for (int i = 0; i < 10; ++i) {
        const v4l2_buffer b = camera.Dequeue();
        std::uint32_t drawn = 0;
        ASSERT_TRUE(camera.DrawnNumber(b, format, &drawn)) << "buffer without a frame code";
        EXPECT_EQ(drawn, b.sequence) << "the picture shows another frame than the sequence field";
        EXPECT_EQ(b.bytesused, format.fmt.pix.sizeimage) << "bytesused does not cover the frame";
        EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
            << "timestamps are not marked monotonic";
        // The expected distance grows with the sequence difference, so a reader that misses frames
        // does not fail the test. Neighbouring frames at 30 a second are 33333 us apart, frames 4
        // and 7 are 100000. The tolerance of 1 takes up the rounding to whole microseconds.
        if (i > 0) {
            // Stamps come from the frame clock, not from when the reader asked.
            const std::int64_t expected =
                (b.sequence - previous.sequence) * kMicrosecondsPerSecond / 30;
            EXPECT_NEAR(Microseconds(b) - Microseconds(previous), expected, 1)
                << "frames " << previous.sequence << " and " << b.sequence
                << " are not stamped one frame interval apart per frame";
        }
        previous = b;
        camera.Queue(b.index);
    }
}

TEST(EmulatedV4l2Device, FramesThatFindNoQueuedBufferAreDroppedButCounted) {
    RawCamera camera(O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera.fd(), 0) << "the emulated camera did not open";
    // The sleep below is computed from the granted interval. At 1/120 a frame time is 8333 us, cut
    // down from 8333.3, so ten of them fall about 3 us short of ten real ticks; the extra
    // millisecond covers that.
    const v4l2_fract interval = camera.SetInterval(1, 120);
    camera.Start(2, 0);
    // Sleeping lasts at least as long as asked, so at least this many ticks find no buffer.
    constexpr int kMissedFrames = 10;
    const auto frameTime = std::chrono::microseconds(kMicrosecondsPerSecond * interval.numerator /
                                                     interval.denominator);
    std::this_thread::sleep_for(kMissedFrames * frameTime + std::chrono::milliseconds(1));
    camera.Queue(0);

    const v4l2_buffer b = camera.Dequeue();
    // Counting starts at 0, so the ten missed frames are numbers 0 to 9 and the first one
    // delivered is 10 or later. It can be later because a sleep may overrun.
    EXPECT_GE(b.sequence, static_cast<std::uint32_t>(kMissedFrames))
        << "the frames produced while no buffer was queued were not counted";
}

TEST(EmulatedV4l2Device, ABlockingDescriptorWaitsInDqbufForTheFirstFrame) {
    RawCamera camera(O_RDWR);
    ASSERT_GE(camera.fd(), 0) << "the emulated camera did not open";
    camera.SetInterval(1, 30);
    camera.Start(2, 2);

    // One bare request instead of Dequeue(), which would poll and try again on EAGAIN and so hide
    // a DQBUF that does not wait.
    v4l2_buffer b = RawCamera::Blank(0);
    EXPECT_EQ(camera.Request(VIDIOC_DQBUF, &b), 0) << "DQBUF on a blocking descriptor did not wait";
    EXPECT_EQ(b.sequence, 0u) << "the first frame is not frame 0";
}

TEST(EmulatedV4l2Device, ANonBlockingDescriptorSaysEagainUntilPollReportsTheFrame) {
    RawCamera camera(O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera.fd(), 0) << "the emulated camera did not open";
    camera.SetInterval(1, 1);  // slow enough that no frame can be there yet
    camera.Start(2, 2);

    v4l2_buffer b = RawCamera::Blank(0);
    // Asked directly, since Dequeue() would swallow the EAGAIN this test is about.
    EXPECT_EQ(camera.Request(VIDIOC_DQBUF, &b), EAGAIN)
        << "DQBUF did not say EAGAIN before any frame";
    pollfd ready = {camera.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, kPollTimeoutMs), 1) << "poll() did not report the first frame";
    EXPECT_EQ(camera.Request(VIDIOC_DQBUF, &b), 0) << "DQBUF failed after poll() reported a frame";
}

TEST(EmulatedV4l2Device, AnUnpluggedCameraIsReadableAndFailsEveryRequestWithEnodev) {
    ScopedEnvironment fault({{"VIDEO_EMU_FAULT", "unplug"}, {"VIDEO_EMU_UNPLUG_AFTER", "3"}});
    RawCamera camera(O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera.fd(), 0) << "the emulated camera did not open";
    camera.SetInterval(1, 120);
    camera.Start(4, 4);

    // Four buffers hold all three frames; the fourth tick finds the camera gone.
    v4l2_buffer b = RawCamera::Blank(0);
    int error = 0;
    // No buffer is queued back. The first three rounds take frames 0 to 2 with `error` at 0, and
    // the fourth request gives ENODEV, which ends the loop.
    for (int frame = 0; frame < 10 && error == 0; ++frame) {
        pollfd ready = {camera.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, kPollTimeoutMs), 1) << "poll() did not report frame or unplug";
        while ((error = camera.Request(VIDIOC_DQBUF, &b)) == EAGAIN) {
            ASSERT_EQ(poll(&ready, 1, kPollTimeoutMs), 1) << "poll() reported nothing";
        }
    }
    EXPECT_EQ(error, ENODEV) << "DQBUF did not report the unplug";
    pollfd ready = {camera.fd(), POLLIN, 0};
    // A timeout of 0 asks for the state right now. The result counts a descriptor with any event
    // set, errors and hang-ups included, so this checks that a reader wakes up, not which event
    // wakes it.
    EXPECT_EQ(poll(&ready, 1, 0), 1) << "the unplugged camera is not readable, a reader would hang";
    v4l2_capability cap{};
    EXPECT_EQ(camera.Request(VIDIOC_QUERYCAP, &cap), ENODEV)
        << "the unplugged camera still answers";
}

// The text of a JPEG's comment segment, walking the segments from the start of the image to
// the start of the scan; "" where there is none or the segments do not chain.
std::string JpegCommentOf(const std::uint8_t* jpeg, std::size_t size) {
    // A JPEG starts with the marker FF D8. The size is checked first, so the bytes are not touched
    // when there are too few of them.
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return "";
    }
    // A segment is FF, a marker byte and a two-byte length. The bound at + 4 keeps all four inside
    // the image. DA starts the scan, whose compressed data follows directly and cannot be walked
    // by lengths.
    for (std::size_t at = 2; at + 4 <= size && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
        // The length is big-endian and counts its own two bytes but not the marker: 00 10 means
        // 16, so a segment at 2 is followed by one at 2 + 2 + 16 = 20.
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // FE marks a comment. Its text starts after marker and length and is two bytes shorter
        // than the length says: "Emulated camera frame 7" has 23 characters and a length of 25.
        // The second condition keeps a comment that runs past the image from being read.
        if (jpeg[at + 1] == 0xFE && at + 2 + length <= size) {
            return std::string(reinterpret_cast<const char*>(jpeg + at + 4), length - 2);
        }
        at += 2 + length;
    }
    return "";
}

TEST(EmulatedV4l2Device, AnMjpegCameraDeliversEachFrameAsAJpegOfItsOwnLength) {
    ScopedEnvironment mjpeg("VIDEO_EMU_PIXEL_FORMAT", "MJPEG");
    RawCamera camera(O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera.fd(), 0) << "the emulated camera did not open";
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(camera.Request(VIDIOC_ENUM_FMT, &desc), 0) << "ENUM_FMT lists no format";
    EXPECT_EQ(desc.pixelformat, V4L2_PIX_FMT_MJPEG) << "MJPEG is not the format offered";
    EXPECT_TRUE(desc.flags & V4L2_FMT_FLAG_COMPRESSED) << "MJPEG is not marked compressed";
    // Index 0 was the first format; EINVAL at the next index is how V4L2 ends the list.
    desc.index = 1;
    EXPECT_EQ(camera.Request(VIDIOC_ENUM_FMT, &desc), EINVAL) << "more than MJPEG is offered";

    // S_FMT is expected to substitute a format, not to fail: the camera offers only MJPEG here, so
    // a request for YUYV succeeds and comes back as MJPEG.
    const v4l2_format format = camera.SetFormat(V4L2_PIX_FMT_YUYV, 640, 480);
    ASSERT_EQ(format.fmt.pix.pixelformat, V4L2_PIX_FMT_MJPEG) << "YUYV was given, not offered";
    EXPECT_EQ(format.fmt.pix.bytesperline, 0u) << "a compressed frame has no rows";
    EXPECT_GT(format.fmt.pix.sizeimage, 0u) << "no bound on a frame's size";
    camera.SetInterval(1, 30);
    camera.Start(4, 4);

    for (int i = 0; i < 5; ++i) {
        const v4l2_buffer b = camera.Dequeue();
        SCOPED_TRACE("frame " + std::to_string(b.sequence));
        const std::uint8_t* jpeg = camera.Data(b);
        // Also guards the look at the last two bytes below, which would reach before the buffer if
        // bytesused were under 2.
        ASSERT_GT(b.bytesused, 4u) << "an empty frame";
        ASSERT_LT(b.bytesused, b.length) << "bytesused is the buffer's size, not the frame's";
        // FF D9 is the marker that ends a JPEG. Finding it in the last two bytes shows that
        // bytesused is exact, without padding behind the image.
        EXPECT_EQ((std::vector<int>{jpeg[b.bytesused - 2], jpeg[b.bytesused - 1]}),
                  (std::vector<int>{0xFF, 0xD9}))
            << "the frame does not end at bytesused";
        EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_KEYFRAME) << "a frame is not marked as standing alone";
        EXPECT_EQ(JpegCommentOf(jpeg, b.bytesused),
                  "Emulated camera frame " + std::to_string(b.sequence))
            << "the comment does not name the camera and the frame";

        // The Mat only wraps the mapped bytes as a single row, without copying them. Its
        // constructor takes a non-const pointer, hence the cast; imdecode() reads the data and
        // does not write to it.
        const cv::Mat picture = cv::imdecode(
            cv::Mat(1, static_cast<int>(b.bytesused), CV_8U, const_cast<std::uint8_t*>(jpeg)),
            cv::IMREAD_COLOR);
        ASSERT_EQ(picture.size(), cv::Size(640, 480)) << "the JPEG does not decode to the format";
        std::uint32_t drawn = 0;
        ASSERT_TRUE(frame_code::Decode(picture, &drawn)) << "the picture has no frame code";
        EXPECT_EQ(drawn, b.sequence) << "the picture shows another frame than the sequence field";
        // The code's cells come out black and white, not as the greys of YUYV's studio range.
        const frame_code::Geometry cell = frame_code::GeometryFor(640, 480);
        for (int bit = 0; bit < frame_code::kBitCount; ++bit) {
            // The middle half of the cell in both directions, away from the edges that JPEG
            // compression smears. With cells 16 pixels wide, bit 2 would be measured from x = 36
            // to 43. The cells lie side by side along the top of the picture.
            const cv::Rect middle(bit * cell.cellWidth + cell.cellWidth / 4, cell.cellHeight / 4,
                                  cell.cellWidth / 2, cell.cellHeight / 2);
            const cv::Scalar mean = cv::mean(picture(middle));
            const double level = (mean[0] + mean[1] + mean[2]) / 3;
            // The margin of 5 allows for JPEG loss but not for studio range, where black is 16 and
            // white 235: both would fail.
            if (frame_code::BitOf(b.sequence, bit)) {
                EXPECT_GE(level, 250) << "white is encoded as grey in cell " << bit;
            } else {
                EXPECT_LE(level, 5) << "black is encoded as grey in cell " << bit;
            }
        }
        camera.Queue(b.index);
    }
}

struct FormatCase {
    const char* what;
    std::uint32_t askedFormat, askedWidth, askedHeight;
    // bytesPerPixel is not a field of the answer. It gives the expected stride and size: 960
    // pixels at 2 bytes make rows of 1920, and 720 rows make 1382400 bytes.
    std::uint32_t format, bytesPerPixel, width, height;  // what the camera answers
};

TEST(EmulatedV4l2Device, AnswersEveryFormatRequestWithAFormatItOffersAtTheNearestSize) {
    // No pixel format is set in this test, and the camera then offers both YUYV and BGR24. A
    // format it lacks becomes YUYV, odd sizes go down to even ones, and sizes out of range end at
    // 160x120 or 4096x2160.
    const FormatCase cases[] = {
        {"the viewer's size", V4L2_PIX_FMT_YUYV, 960, 720, V4L2_PIX_FMT_YUYV, 2, 960, 720},
        {"a format it lacks", V4L2_PIX_FMT_MJPEG, 960, 720, V4L2_PIX_FMT_YUYV, 2, 960, 720},
        {"OpenCV's first choice", V4L2_PIX_FMT_BGR24, 640, 480, V4L2_PIX_FMT_BGR24, 3, 640, 480},
        {"odd sizes", V4L2_PIX_FMT_YUYV, 961, 721, V4L2_PIX_FMT_YUYV, 2, 960, 720},
        {"too small", V4L2_PIX_FMT_BGR24, 1, 1, V4L2_PIX_FMT_BGR24, 3, 160, 120},
        {"too large", V4L2_PIX_FMT_YUYV, 100000, 100000, V4L2_PIX_FMT_YUYV, 2, 4096, 2160},
    };
    RawCamera camera(O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera.fd(), 0) << "the emulated camera did not open";
    // One descriptor serves all cases because no buffers are allocated; a V4L2 driver may refuse a
    // new format with EBUSY once there are some.
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        const v4l2_format f = camera.SetFormat(c.askedFormat, c.askedWidth, c.askedHeight);
        EXPECT_EQ(f.fmt.pix.pixelformat, c.format) << "not the format it should pick";
        EXPECT_EQ(f.fmt.pix.width, c.width) << "width not fitted";
        EXPECT_EQ(f.fmt.pix.height, c.height) << "height not fitted";
        EXPECT_EQ(f.fmt.pix.bytesperline, c.width * c.bytesPerPixel) << "rows are not packed";
        EXPECT_EQ(f.fmt.pix.sizeimage, c.width * c.bytesPerPixel * c.height)
            << "size is not rows times stride";
    }
}

TEST(EmulatedV4l2Device, FitsTheFrameIntervalIntoItsRange) {
    // An interval below the shortest becomes 1/120, one above the longest becomes 1/1, and 0/0,
    // which is no interval at all, gives 1/30. Numerator and denominator are compared separately,
    // so an equal fraction written differently would not pass.
    struct {
        v4l2_fract asked, given;
    } const cases[] = {
        {{1, 25}, {1, 25}},
        {{1, 1000}, {1, 120}},
        {{5, 1}, {1, 1}},
        {{0, 0}, {1, 30}},
    };
    RawCamera camera(O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera.fd(), 0) << "the emulated camera did not open";
    for (const auto& c : cases) {
        const v4l2_fract given = camera.SetInterval(c.asked.numerator, c.asked.denominator);
        EXPECT_EQ(given.numerator, c.given.numerator)
            << c.asked.numerator << "/" << c.asked.denominator;
        EXPECT_EQ(given.denominator, c.given.denominator)
            << c.asked.numerator << "/" << c.asked.denominator;
    }
}

// Programs built for a 32-bit machine with 32-bit or with 64-bit time_t send different
// request numbers for the same buffer calls; the emulator must answer both.
template <typename Layout>
void DequeueThroughLayout(unsigned long queue, unsigned long dequeue) {
    RawCamera camera(O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera.fd(), 0) << "the emulated camera did not open";
    camera.SetInterval(1, 120);
    // Nothing is queued in the native layout, so the only buffer the device can fill is the one
    // queued below through `Layout`.
    camera.Start(2, 0);
    Layout b{};
    // Buffer 1 and not 0, because `got` starts zeroed: an index of 1 can only have been written by
    // the device.
    b.index = 1;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    // A V4L2 request number carries the size of its argument, so both numbers passed in must
    // belong to `Layout`.
    ASSERT_EQ(camera.Request(queue, &b), 0) << "QBUF in this layout was refused";
    Layout got{};
    got.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    got.memory = V4L2_MEMORY_MMAP;
    int error;
    while ((error = camera.Request(dequeue, &got)) == EAGAIN) {
        pollfd ready = {camera.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, kPollTimeoutMs), 1) << "poll() did not report the frame";
    }
    ASSERT_EQ(error, 0) << "DQBUF in this layout failed";
    EXPECT_EQ(got.index, 1u) << "another buffer than the queued one came back";
    // The width of the timestamp is what differs between the layouts, and it shifts the fields
    // behind it, such as length. A mix-up would therefore show in these values even though the
    // request itself succeeded.
    EXPECT_GT(got.timestamp.tv_sec, 0) << "the timestamp landed outside its field";
    EXPECT_LT(got.timestamp.tv_usec,
              static_cast<decltype(got.timestamp.tv_usec)>(kMicrosecondsPerSecond))
        << "the timestamp landed outside its field";
    EXPECT_NE(got.bytesused, 0u) << "bytesused landed outside its field";
    // Holds because the test streams an uncompressed format, whose frame fills the whole buffer.
    EXPECT_EQ(got.length, got.bytesused) << "length landed outside its field";
}

TEST(EmulatedV4l2Device, AnswersBufferRequestsInBothTimeLayouts) {
    {
        // Each call closes its camera on return, so the second can allocate buffers of its own. An
        // ASSERT that fails in the first leaves only that call, and the other layout is still
        // tested.
        SCOPED_TRACE("32-bit time_t");
        DequeueThroughLayout<video_device::BufferTime32>(video_device::kQueueBufTime32,
                                                         video_device::kDequeueBufTime32);
    }
    {
        SCOPED_TRACE("64-bit time_t");
        DequeueThroughLayout<video_device::BufferTime64>(video_device::kQueueBufTime64,
                                                         video_device::kDequeueBufTime64);
    }
}

// Whether a descriptor is the emulated camera: it answers QUERYCAP as the emulator's driver.
bool IsEmulatedCamera(int fd) {
    // Any failure gives false, so a plain file and a closed number look alike here. Tests that
    // expect a plain file also write to it, to show that the number is open.
    v4l2_capability cap{};
    return ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(cap.driver), "video_emulator") == 0;
}

TEST(EmulatedV4l2Device, EverySpellingOfOpenReachesTheCameraAndPassesOtherPathsOn) {
    using Open = int (*)(const char*, int, ...);
    using OpenAt = int (*)(int, const char*, int, ...);
    const ScratchDirectory scratch;
    const std::string path = scratch.File("plain-file");
    // Creates the empty file and closes it at the end of the statement. It has to exist
    // beforehand, because the calls below pass no O_CREAT and therefore no mode.
    std::ofstream(path).flush();
    const struct {
        const char* name;
        bool at;
    } spellings[] = {{"open", false},      {"open64", false},     {"openat", true},
                     {"openat64", true},   {"__open_2", false},   {"__open64_2", false},
                     {"__openat_2", true}, {"__openat64_2", true}};
    for (const auto& s : spellings) {
        SCOPED_TRACE(s.name);
        // Looked up by name at run time, so every entry point is really tried, whichever one the
        // headers would pick for a plain open(). RTLD_DEFAULT finds the first definition in the
        // search order, where a preloaded library comes before the C library.
        void* symbol = dlsym(RTLD_DEFAULT, s.name);
        ASSERT_NE(symbol, nullptr) << "no such entry point";
        auto call = [&](const char* file) {
            // AT_FDCWD has no effect on the absolute device path; it is there because the "at"
            // forms take a directory first.
            return s.at ? reinterpret_cast<OpenAt>(symbol)(AT_FDCWD, file, O_RDWR)
                        : reinterpret_cast<Open>(symbol)(file, O_RDWR);
        };
        const int camera = call(kDevice);
        ASSERT_GE(camera, 0) << "the camera did not open: " << std::strerror(errno);
        EXPECT_TRUE(IsEmulatedCamera(camera)) << "the descriptor is not the emulated camera";
        EXPECT_EQ(close(camera), 0);
        const int file = call(path.c_str());
        ASSERT_GE(file, 0) << "another path did not open: " << std::strerror(errno);
        EXPECT_FALSE(IsEmulatedCamera(file)) << "a plain file was taken for the camera";
        EXPECT_EQ(write(file, "x", 1), 1) << "the plain file is not the C library's";
        close(file);
    }
}

TEST(EmulatedV4l2Device, ADescriptorClosedBehindItsBackIsForgottenAndItsNumberLeftAlone) {
    const int camera = open(kDevice, O_RDWR);
    ASSERT_GE(camera, 0);
    // As close_range() or closefrom() do: the emulator never sees these closes.
    auto closeBehindItsBack = [](int fd) { return syscall(SYS_close_range, fd, fd, 0); };
    ASSERT_EQ(closeBehindItsBack(camera), 0);

    // A new camera on the same number works, its descriptor kept open.
    const int again = open(kDevice, O_RDWR);
    // open() hands out the lowest free number, so the one just closed comes back. The rest of the
    // test depends on this reuse.
    ASSERT_EQ(again, camera) << "the number was not handed out again";
    // F_GETFD fails on a closed number. It would do so if the emulator, on finding its old entry
    // out of date, closed a number that now belongs to the new camera.
    EXPECT_NE(fcntl(again, F_GETFD), -1) << "the new camera's descriptor was closed";
    EXPECT_TRUE(IsEmulatedCamera(again));
    ASSERT_EQ(closeBehindItsBack(again), 0);

    // A plain file on the same number is the C library's.
    const std::string path = "/tmp/video_emulator_reuse_" + std::to_string(getpid());
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(file, camera) << "the number was not handed out again";
    EXPECT_FALSE(IsEmulatedCamera(file)) << "the new file is still taken for the camera";
    EXPECT_EQ(write(file, "still mine", 10), 10) << "the file's descriptor was closed";
    close(file);
    unlink(path.c_str());
}

// A toolkit spawning a helper forks, and the child closes every descriptor it inherited: the
// stream it shared with its parent goes on, as a kernel's file does while its parent holds it.
TEST(EmulatedV4l2Device, AForkedChildClosingItsCopyLeavesTheParentsStreamRunning) {
    RawCamera camera(O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera.fd(), 0);
    camera.SetInterval(1, 60);
    camera.Start(2, 2);
    // One full round before the fork shows that the stream is already running when the child gets
    // its copy.
    camera.Queue(camera.Dequeue().index);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit() skips destructors and exit handlers, so the child neither unmaps the buffers nor
        // runs gtest's own ending. The exit status carries the result of close() to the parent.
        _exit(close(camera.fd()) == 0 ? 0 : 1);
    }
    int status = 0;
    // Waiting here makes sure the child's close has happened before the parent's stream is tested.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Five frames through two buffers: each must be refilled after the fork, so frames that were
    // already waiting cannot satisfy the loop.
    for (int i = 0; i < 5; ++i) {
        camera.Queue(camera.Dequeue().index);
    }
    // The parent still owns the queue: no other opener may take it.
    RawCamera other(O_RDWR);
    v4l2_requestbuffers r{};
    r.count = 1;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r.memory = V4L2_MEMORY_MMAP;
    // A second open is allowed; only allocating buffers is refused while another opener holds
    // them. Had the child's close released the stream, this request would succeed.
    EXPECT_EQ(other.Request(VIDIOC_REQBUFS, &r), EBUSY);
}

// A streaming library hands a copy of the device to its buffer pool and may close its own number
// first: the camera lives on in the copy, and the number, once reused, is left to its new file.
TEST(EmulatedV4l2Device, ACopyKeepsTheCameraOpenAndItsCloseLeavesAReusedNumberAlone) {
    const struct {
        const char* name;
        int (*copy)(int fd);
    } spellings[] = {
        {"dup", [](int fd) { return dup(fd); }},
        {"dup3", [](int fd) { return dup3(fd, fd + 200, O_CLOEXEC); }},
        {"F_DUPFD_CLOEXEC", [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }},
    };
    const ScratchDirectory scratch;
    for (const auto& s : spellings) {
        SCOPED_TRACE(s.name);
        const int camera = open(kDevice, O_RDWR);
        ASSERT_GE(camera, 0);
        const int copy = s.copy(camera);
        ASSERT_GE(copy, 0) << std::strerror(errno);
        // The original goes first, which leaves the copy as the only holder of the camera.
        ASSERT_EQ(close(camera), 0);
        EXPECT_TRUE(IsEmulatedCamera(copy)) << "the copy lost the camera with the original";

        const int file = open(scratch.File("reused").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(file, camera) << "the number was not handed out again";
        EXPECT_FALSE(IsEmulatedCamera(file));
        // The close must act on the copy's own number. The two checks that follow tell the cases
        // apart: the copy's number is gone, while the original's, now a plain file, still takes a
        // write.
        EXPECT_EQ(close(copy), 0);
        EXPECT_EQ(fcntl(copy, F_GETFD), -1) << "the copy's number stayed open";
        EXPECT_EQ(write(file, "still mine", 10), 10) << "closing the copy closed the new file";
        close(file);
    }
}

// dup2 over the camera's number closes the camera there, as the kernel does.
TEST(EmulatedV4l2Device, ANumberCopiedOverTheCameraIsTheNewFile) {
    const ScratchDirectory scratch;
    const int camera = open(kDevice, O_RDWR);
    ASSERT_GE(camera, 0);
    const int file = open(scratch.File("over").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // dup2() closes its target and reuses the number in one step, with no separate close() call
    // for the camera.
    ASSERT_EQ(dup2(file, camera), camera);
    EXPECT_FALSE(IsEmulatedCamera(camera));
    EXPECT_EQ(write(camera, "x", 1), 1);
    // `camera` and `file` now name the same open file, so closing one number must leave the other
    // usable, which the next write checks.
    EXPECT_EQ(close(camera), 0);
    EXPECT_EQ(write(file, "y", 1), 1) << "closing the copy closed the original";
    close(file);
    // The camera itself closed with its last number: a new one opens and streams alone.
    const int again = open(kDevice, O_RDWR);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(IsEmulatedCamera(again));
    close(again);
}

}  // namespace
