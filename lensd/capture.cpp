/*
 * A thread opens the camera, streams from it until it fails or is told to stop, waits up to a
 * second and opens it again. A pass of StreamOnce agrees the format afresh, maps the driver's
 * buffers, then loops: take a filled buffer, publish a JPEG from it if someone watches, hand the
 * buffer back. Between passes ShowNoSignal can publish a placeholder, numbered in the same series
 * as the camera's frames. Status is shared with callers under mutex_, and the event descriptor
 * stop_ wakes both of the thread's waits.
 */
#include "capture.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <time.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "device_holder.h"
#include "jpeg_encoder.h"
#include "no_signal.h"

namespace {

constexpr unsigned kBufferCount = 4;
constexpr int kFrameTimeoutMs = 2000;
constexpr auto kRetryInterval = std::chrono::seconds(1);

// A signal can interrupt an ioctl before it has done its work, so EINTR means try again; other
// errors reach the caller with errno intact.
int Xioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// One memory-mapped capture buffer, unmapped when it goes.
struct Mapping {
    void* address = MAP_FAILED;
    std::size_t length = 0;
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        // A Mapping whose mmap failed or was never reached still holds MAP_FAILED, so leaving the
        // setup halfway unmaps just the buffers that were mapped.
        if (address != MAP_FAILED) {
            ::munmap(address, length);
        }
    }
};

// The lowest byte is the first letter: 0x56595559 gives 59, 55, 59, 56 in hex, which is "YUYV".
std::string FourCc(std::uint32_t code) {
    return std::string{static_cast<char>(code & 0xff), static_cast<char>((code >> 8) & 0xff),
                       static_cast<char>((code >> 16) & 0xff), static_cast<char>((code >> 24) & 0xff)};
}

// The state a failed call leaves the capture in, by its errno.
const char* StateFor(int error) {
    switch (error) {
        case ENOENT:
            return "absent";
        case EBUSY:
            return "busy";
        case ENODEV:
        case ENXIO:
            return "unplugged";
        default:
            return "failed";
    }
}

}  // namespace

Capture::Capture(std::string device, int width, int height, int rate, int quality, FrameSlot& slot)
    : device_(std::move(device)),
      width_(width),
      height_(height),
      rate_(rate),
      quality_(quality),
      slot_(slot),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    status_.device = device_;
}

Capture::~Capture() { Stop(); }

// The event is written before the join, as the thread may be asleep in poll. After the join the
// thread is no longer joinable, so a second call, such as the destructor's, does nothing.
void Capture::Stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        if (::write(stop_.get(), &one, sizeof one) != sizeof one) {
            std::perror("lensd: stopping the capture");
        }
        thread_.join();
    }
}

// Call this once: assigning to a std::thread that is still joinable ends the process.
void Capture::Start() { thread_ = std::thread([this] { Run(); }); }

CaptureStatus Capture::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    CaptureStatus status = status_;
    return status;
}

// A change of state or detail is logged, a repeat is not, so a camera that stays away does not add
// a line at every retry. It locks mutex_ itself, so a caller must not hold that lock.
void Capture::SetStatus(const std::string& state, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_.state != state || status_.detail != detail) {
        if (detail.empty()) {
            std::fprintf(stderr, "lensd: camera %s: %s\n", device_.c_str(), state.c_str());
        } else {
            std::fprintf(stderr, "lensd: camera %s: %s: %s\n", device_.c_str(), state.c_str(),
                         detail.c_str());
        }
    }
    status_.state = state;
    status_.detail = detail;
    if (state != "streaming") {
        status_.fps = 0;
        status_.latencyMs = 0;
    }
}

void Capture::Run() {
    for (;;) {
        StreamOnce();
        ShowNoSignal();
        // This poll is both the retry delay and the stop check. Nothing reads the event back, so a
        // stop that ended StreamOnce is still readable here and ends the thread at once.
        pollfd stop{stop_.get(), POLLIN, 0};
        if (::poll(&stop, 1, std::chrono::milliseconds(kRetryInterval).count()) > 0) {
            return;
        }
    }
}

// While the camera is away, those watching get a placeholder each second instead of a
// stream that stops; the camera's frames follow it when it is back.
void Capture::ShowNoSignal() {
    // StreamOnce leaves the state at "streaming" when it was ended by a stop, so no placeholder is
    // published on the way out.
    if (slot_.Watchers() == 0 || Status().state == "streaming") {
        return;
    }
    if (noSignal_.empty()) {
        noSignal_ = NoSignalJpeg(width_, height_, quality_);
    }
    auto frame = std::make_shared<Frame>();
    frame->jpeg = noSignal_;
    // Taking the next number makes the placeholder newer than the last camera frame, which is what
    // clients waiting in the slot compare. published_ needs no lock for this, as only the capture
    // thread changes it.
    frame->number = ++published_;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    frame->timestampUs = static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    frame->partHeader = StreamPartHeader(frame->jpeg.size(), frame->timestampUs);
    slot_.Publish(std::move(frame));
}

void Capture::StreamOnce() {
    auto fail = [this](const char* what) {
        // errno is saved first because the string building and the search through /proc below can
        // overwrite it.
        const int error = errno;
        std::string detail = std::string(what) + ": " + std::strerror(error);
        if (error == EBUSY) {
            // Another program streams from it: say which, as fuser would.
            const std::string holder = DeviceHolder(device_);
            detail += holder.empty() ? "; another program has it" : "; held by " + holder;
        }
        // A camera unplugged is missing until it is back: still unplugged, not absent.
        const std::string state = StateFor(error);
        // For example, a read that fails with ENODEV sets "unplugged"; a second later open fails
        // with ENOENT, which alone would read "absent", and the state stays "unplugged".
        SetStatus(state == "absent" && Status().state == "unplugged" ? "unplugged" : state, detail);
    };
    UniqueFd fd(::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return fail("open");
    }
    v4l2_capability capability{};
    if (Xioctl(fd.get(), VIDIOC_QUERYCAP, &capability) < 0) {
        return fail("VIDIOC_QUERYCAP");
    }
    // A driver that sets V4L2_CAP_DEVICE_CAPS describes this very node in device_caps, while
    // capabilities covers the whole device, other nodes included.
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                   ? capability.device_caps
                                   : capability.capabilities;
    if (!(caps & V4L2_CAP_STREAMING)) {
        return SetStatus("failed", "the device cannot stream");
    }

    // MJPEG is passed through untouched where the device has it; YUYV is encoded here.
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = width_;
    format.fmt.pix.height = height_;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (Xioctl(fd.get(), VIDIOC_S_FMT, &format) < 0) {
        return fail("VIDIOC_S_FMT");
    }
    // VIDIOC_S_FMT may succeed with a different format than the one asked for, so the answer has
    // to be read back. The size is set again because the driver may have adjusted it in the first
    // answer.
    if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_MJPEG) {
        format.fmt.pix.width = width_;
        format.fmt.pix.height = height_;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        if (Xioctl(fd.get(), VIDIOC_S_FMT, &format) < 0) {
            return fail("VIDIOC_S_FMT");
        }
    }
    const std::uint32_t pixelFormat = format.fmt.pix.pixelformat;
    if (pixelFormat != V4L2_PIX_FMT_MJPEG && pixelFormat != V4L2_PIX_FMT_YUYV) {
        return SetStatus("failed", "the device delivers " + FourCc(pixelFormat) +
                                       ", neither MJPG nor YUYV");
    }
    // From here on the driver's size counts, not the one requested: the encoder must match the
    // lines that really arrive.
    const int width = static_cast<int>(format.fmt.pix.width);
    const int height = static_cast<int>(format.fmt.pix.height);
    // YUYV takes two bytes a pixel, so a driver that reports no line length gets 2560 for a width
    // of 1280. A reported length can be larger where lines are padded.
    const std::size_t bytesPerLine =
        format.fmt.pix.bytesperline ? format.fmt.pix.bytesperline : 2u * format.fmt.pix.width;

    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // This is the time per frame, not the rate: 30 frames a second is the fraction 1/30.
    parameters.parm.capture.timeperframe = {1, static_cast<std::uint32_t>(rate_)};
    Xioctl(fd.get(), VIDIOC_S_PARM, &parameters);  // a device with a fixed rate keeps it

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd.get(), VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
        return fail("VIDIOC_REQBUFS");
    }
    // The driver may grant another number of buffers than asked for, so request.count rules from
    // here. The vector is made at full size because a Mapping can be neither copied nor moved.
    std::vector<Mapping> mappings(request.count);
    for (unsigned i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Xioctl(fd.get(), VIDIOC_QUERYBUF, &buffer) < 0) {
            return fail("VIDIOC_QUERYBUF");
        }
        mappings[i].length = buffer.length;
        mappings[i].address = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                     fd.get(), buffer.m.offset);
        if (mappings[i].address == MAP_FAILED) {
            return fail("mmap");
        }
        // The driver fills only buffers that are queued, so all of them are handed over before
        // streaming starts.
        if (Xioctl(fd.get(), VIDIOC_QBUF, &buffer) < 0) {
            return fail("VIDIOC_QBUF");
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd.get(), VIDIOC_STREAMON, &type) < 0) {
        return fail("VIDIOC_STREAMON");
    }
    {
        // Format and size are stored before the state turns to "streaming", so a client that sees
        // that state sees the values that belong to it. The block ends the lock before SetStatus
        // takes it again.
        std::lock_guard<std::mutex> lock(mutex_);
        status_.format = FourCc(pixelFormat);
        status_.width = width;
        status_.height = height;
    }
    SetStatus("streaming", "");

    // Y'CbCr is limited range unless the driver says otherwise, or its colour space is JPEG's.
    const bool fullRange = format.fmt.pix.quantization == V4L2_QUANTIZATION_FULL_RANGE ||
                           (format.fmt.pix.quantization == V4L2_QUANTIZATION_DEFAULT &&
                            format.fmt.pix.colorspace == V4L2_COLORSPACE_JPEG);
    JpegEncoder encoder(width, height, quality_, fullRange ? YuvRange::kFull : YuvRange::kLimited);
    bool firstFrame = true;
    std::uint32_t lastSequence = 0;
    int framesThisSecond = 0;
    double latencySumMs = 0;
    int latencyCount = 0;
    auto secondStart = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, kFrameTimeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // The stop is looked at before the timeout and the camera, so a steady flow of frames
        // cannot delay it.
        if (fds[1].revents) {
            break;
        }
        if (ready == 0) {
            SetStatus("failed", "no frame for 2 s");
            break;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        // The camera's poll events are not examined: an unplugged device also wakes poll, and this
        // call then reports the cause in errno. The descriptor is non-blocking, so a wake without
        // a frame gives EAGAIN.
        if (Xioctl(fd.get(), VIDIOC_DQBUF, &buffer) < 0) {
            if (errno == EAGAIN) {
                continue;
            }
            fail("VIDIOC_DQBUF");
            break;
        }
        // Sequence 7 after 4 means 7 - 4 - 1 = 2 frames were lost. The cast to 32 bits keeps this
        // right when the counter wraps: 0 after 4294967295 gives 0. The first frame of a stream
        // has no predecessor to compare with.
        const std::uint64_t dropped =
            firstFrame ? 0 : static_cast<std::uint32_t>(buffer.sequence - lastSequence - 1);
        firstFrame = false;
        lastSequence = buffer.sequence;

        // With no one watching, the copy or encoding is skipped but the buffer still goes back
        // below, so the stream keeps running and the next watcher need not wait for a restart.
        if (slot_.Watchers() > 0 && buffer.index < mappings.size()) {
            auto frame = std::make_shared<Frame>();
            const auto* data = static_cast<const std::uint8_t*>(mappings[buffer.index].address);
            bool ok = true;
            if (pixelFormat == V4L2_PIX_FMT_MJPEG) {
                frame->jpeg.assign(data, data + buffer.bytesused);
            } else if (!encoder.EncodeYuyv(data, bytesPerLine, &frame->jpeg)) {
                std::fprintf(stderr, "lensd: JPEG encoding failed: %s\n", encoder.error());
                ok = false;
            }
            if (ok) {
                frame->number = ++published_;
                frame->sequence = buffer.sequence;
                frame->timestampUs = static_cast<std::int64_t>(buffer.timestamp.tv_sec) * 1000000 +
                                     buffer.timestamp.tv_usec;
                frame->partHeader = StreamPartHeader(frame->jpeg.size(), frame->timestampUs);
                // The time is kept aside because the frame is moved into the slot before the
                // latency is worked out.
                const std::int64_t capturedUs = frame->timestampUs;
                slot_.Publish(std::move(frame));
                // The difference means something only if the driver stamps with the same monotonic
                // clock: captured at 5.000 s and published at 5.012 s adds 12 ms.
                if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
                    timespec published{};
                    clock_gettime(CLOCK_MONOTONIC, &published);
                    latencySumMs += (static_cast<std::int64_t>(published.tv_sec) * 1000000 +
                                     published.tv_nsec / 1000 - capturedUs) / 1000.0;
                    ++latencyCount;
                }
            }
        }
        // The driver may overwrite the buffer from here on, so nothing may read data after this;
        // the published frame has its own bytes.
        if (Xioctl(fd.get(), VIDIOC_QBUF, &buffer) < 0) {
            fail("VIDIOC_QBUF");
            break;
        }

        ++framesThisSecond;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - secondStart).count();
        // Taken last in the pass, because the failure paths above lock the same mutex through
        // SetStatus.
        std::lock_guard<std::mutex> lock(mutex_);
        status_.framesDropped += dropped;
        status_.framesServed = published_;
        // Dividing by the time really elapsed keeps the rate true when the window overruns: 30
        // frames in 1.2 s is 25 a second.
        if (elapsed >= 1.0) {
            status_.fps = framesThisSecond / elapsed;
            status_.latencyMs = latencyCount > 0 ? latencySumMs / latencyCount : 0;
            framesThisSecond = 0;
            latencySumMs = 0;
            latencyCount = 0;
            secondStart = now;
        }
    }
    Xioctl(fd.get(), VIDIOC_STREAMOFF, &type);
}
