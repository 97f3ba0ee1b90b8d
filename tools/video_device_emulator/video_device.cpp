/*
 * Answers the V4L2 requests of a program as a capture driver would, with no kernel device behind
 * it. Dispatch first turns the timer's expired ticks into frames and then hands the request to the
 * method that answers it with 0 or a negative errno. A buffer goes from the program to queued_, at
 * its tick to done_, and with DQBUF back to the program; its pixels are drawn only when they are
 * asked for. Descriptors of one device path meet in NodeHandles, and the camera module settles
 * which process may stream. Buffers must be allocated before a stream starts, and the format is
 * fixed while any exist.
 */
#include "tools/video_device_emulator/video_device.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "tools/camera_module/shared_module.h"
#include "tools/libc_next/libc_next.h"
#include "tools/video_device_emulator/buffer_abi.h"
#include "tools/video_device_emulator/controls.h"
#include "tools/video_device_emulator/device_node.h"
#include "tools/video_device_emulator/module_picture.h"
#include "tools/video_device_emulator/presence.h"
#include "tools/video_device_emulator/request_text.h"

namespace video_device {

namespace {

constexpr const char* kDriverName = "video_emulator";
constexpr const char* kInputName = "Camera";
constexpr std::uint32_t kDriverVersion = (6u << 16) | (1u << 8);  // as the kernel encodes 6.1
constexpr std::uint32_t kMinBuffers = 2;
constexpr std::uint32_t kMaxBuffers = VIDEO_MAX_FRAME;
constexpr std::uint32_t kCaptureCaps =
    V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
// What REQBUFS and CREATE_BUFS say the queue takes: MMAP only, and buffers that outlive
// REQBUFS(0) while the program still has them mapped.
constexpr std::uint32_t kBufferCaps =
    V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;

// Copies at most N - 1 characters and leaves the last byte as it was, so the struct must be zeroed
// first for the name to end. A 16 byte field keeps 15 characters of a longer name.
template <std::size_t N>
void CopyName(std::uint8_t (&field)[N], const char* name) {
    std::strncpy(reinterpret_cast<char*>(field), name, N - 1);
}

bool IsCapture(std::uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE; }

timespec ToTimespec(std::uint64_t nanoseconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    t.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    return t;
}

std::uint64_t ToNanoseconds(const timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * kNanosecondsPerSecond +
           static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace

// Each descriptor's priority, which one owns the buffer queue, and the format and frame
// interval they all see. Used under the interposer's lock, like every device.
struct NodeHandles {
    // One entry per open descriptor. An empty map means that nobody has the camera open, which the
    // constructor takes as the moment to set the default format and interval.
    std::map<const VideoDevice*, std::uint32_t> priorities;
    // Null while no descriptor of this process owns the queue; ownership by another process shows
    // only in the camera module.
    const VideoDevice* queueOwner = nullptr;
    FrameFormat format{};
    FrameInterval interval = kDefaultInterval;
};

namespace {

NodeHandles& HandlesOf(const std::string& devicePath) {
    // Never destroyed: the program's exit handlers and threads may still call in after this
    // library's statics would be gone.
    static auto& nodes = *new std::map<std::string, NodeHandles>;
    // The first use of a path creates its entry, and later opens of the same path get the same
    // one. References into a std::map stay valid when other entries are added, so a device can
    // hold on to its own.
    return nodes[devicePath];
}

std::uint32_t HighestPriority(const NodeHandles& handles) {
    // Unset is the lowest value, so with no descriptor open the answer is unset.
    std::uint32_t highest = V4L2_PRIORITY_UNSET;
    for (const auto& [device, priority] : handles.priorities) {
        highest = std::max(highest, priority);
    }
    return highest;
}

}  // namespace

// Makes the device and the one descriptor the program will hold: an epoll set over the frame timer
// and an event counter, so that poll() or select() on it wakes for either. On failure the result
// is null and *error holds the errno; the device's destructor then sees to the other two
// descriptors.
std::unique_ptr<VideoDevice> VideoDevice::Open(const Settings& settings, int openFlags,
                                               int* error) {
    std::unique_ptr<VideoDevice> device(new VideoDevice(settings));
    const int epollFlags = (openFlags & O_CLOEXEC) != 0 ? EPOLL_CLOEXEC : 0;
    device->pollFd_ = epoll_create1(epollFlags);
    device->timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    device->readyFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Until it is handed out, the program's descriptor is ours to close.
    auto fail = [&] {
        *error = errno;
        // The errno was saved before this close, which may set its own.
        if (device->pollFd_ >= 0) {
            libc_next::Close(device->pollFd_);
        }
        return nullptr;
    };
    if (device->pollFd_ < 0 || device->timerFd_ < 0 || device->readyFd_ < 0) {
        return fail();
    }
    // The program's blocking choice lives on its descriptor, where fcntl() can change it.
    if ((openFlags & O_NONBLOCK) != 0 && fcntl(device->pollFd_, F_SETFL, O_NONBLOCK) < 0) {
        return fail();
    }
    // Both are watched by level, not by edge: once the timer has expired, the program's descriptor
    // stays readable until ProduceDueFrames reads the ticks. A program waiting in poll() is thus
    // woken by a tick, and its next request turns that tick into a frame.
    for (int watched : {device->timerFd_, device->readyFd_}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = watched;
        if (epoll_ctl(device->pollFd_, EPOLL_CTL_ADD, watched, &event) < 0) {
            return fail();
        }
    }
    return device;
}

// node_ is looked up with settings_, and members are initialised in the order the class declares
// them, so settings_ has to be declared ahead of node_.
VideoDevice::VideoDevice(const Settings& settings)
    : settings_(settings),
      node_(HandlesOf(settings_.devicePath)),
      format_(node_.format),
      interval_(node_.interval),
      opener_(getpid()) {
    log_ = OpenLog(settings);
    // The first opener powers the camera up as its settings say.
    if (node_.priorities.empty()) {
        format_ = FitFormat(settings.pixelFormats.front(), kDefaultWidth, kDefaultHeight);
        interval_ = kDefaultInterval;
    }
    // Registered only after the check above; a device that entered itself first would never find
    // the map empty, and the format would not be set up.
    node_.priorities[this] = priority_;
}

// Gives up what other descriptors could be waiting for: the stream, the queue and the priority.
// The buffers stay until the destructor. In a forked child this does nothing, because the child
// shares the timer with its parent and stopping it there would stop the parent's stream.
void VideoDevice::Release() {
    if (getpid() != opener_) {
        return;
    }
    StopStreaming();
    ReleaseQueue();
    node_.priorities.erase(this);
}

VideoDevice::~VideoDevice() {
    // A device that never produced or dropped a frame closes without a line in the log.
    if (streaming_ || sequence_ > 0) {
        log_.Line("fd %d closed after %llu frames, %llu dropped", pollFd_,
                  static_cast<unsigned long long>(sequence_),
                  static_cast<unsigned long long>(dropped_));
    }
    FreeBuffers();
    log_.Close();
    // The program's numbers (pollFd_ and its copies) are closed by the program's own close().
    for (int fd : {readyFd_, timerFd_}) {
        if (fd >= 0 && ownsDescriptors_) {
            libc_next::Close(fd);
        }
    }
}

// DQBUF in both its layouts; taking an event does not count as a dequeue here.
bool VideoDevice::IsDequeue(unsigned long request) {
    return request == kDequeueBufTime32 || request == kDequeueBufTime64;
}

// Wraps Dispatch with the log. With no log open the request goes straight through and nothing is
// copied.
int VideoDevice::Ioctl(unsigned long request, void* arg) {
    if (!log_.IsOpen()) {
        return Dispatch(request, arg);
    }
    // What was asked matters as much as the answer when a program's format choice puzzles.
    v4l2_pix_format asked{};
    // S_FMT and TRY_FMT write their answer over the question, so the question is copied before the
    // call. A null argument is passed over here and answered with EFAULT further on.
    if ((request == VIDIOC_S_FMT || request == VIDIOC_TRY_FMT) && arg != nullptr) {
        asked = static_cast<const v4l2_format*>(arg)->fmt.pix;
    }
    const int result = Dispatch(request, arg);
    LogRequest(request, arg, asked, result);
    return result;
}

int VideoDevice::Dispatch(unsigned long request, void* arg) {
    // Comes before anything else so that the request meets the queue as it stands now. It may also
    // find that the camera has just been unplugged, which is why that is tested after it and not
    // before.
    ProduceDueFrames();
    if (unplugged_) {
        return -ENODEV;
    }
    return Answer(request, arg);
}

int VideoDevice::Answer(unsigned long request, void* arg) {
    // LOG_STATUS carries no argument, so it is answered ahead of the null check.
    if (request == VIDIOC_LOG_STATUS) {
        log_.Line("fd %d status: %ux%u, %s, %llu frames, %llu dropped", pollFd_, format_.width,
                  format_.height, streaming_ ? "streaming" : "idle",
                  static_cast<unsigned long long>(sequence_),
                  static_cast<unsigned long long>(dropped_));
        return 0;
    }
    if (RequestName(request) == nullptr) {
        // Analogue standards, tuners, overlays, DMA export, events and whatever else a USB
        // camera does not implement either.
        return -ENOTTY;
    }
    if (arg == nullptr) {
        return -EFAULT;
    }
    // A request that changes the stream, from a descriptor below the highest priority.
    const bool changes = request == VIDIOC_S_FMT || request == VIDIOC_S_PARM ||
                         request == VIDIOC_S_INPUT || request == VIDIOC_REQBUFS ||
                         request == VIDIOC_CREATE_BUFS || request == VIDIOC_STREAMON ||
                         request == VIDIOC_S_CTRL || request == VIDIOC_S_EXT_CTRLS;
    // A descriptor at interactive priority (2) is refused while another holds record priority (3).
    // Queries, TRY requests, QBUF, DQBUF and STREAMOFF are not in the list and pass at any
    // priority.
    if (changes && priority_ < HighestPriority(node_)) {
        return -EBUSY;
    }
    // An ioctl number contains the size of its struct, so the requests whose structs hold a time
    // come under two numbers, one for each width of the time fields. Each number must be cast to
    // its own layout, or the fields after the time would be read and written at the wrong offsets.
    switch (request) {
        case kQueryBufTime32:
            return QueryBuffer(static_cast<BufferTime32*>(arg));
        case kQueryBufTime64:
            return QueryBuffer(static_cast<BufferTime64*>(arg));
        case kQueueBufTime32:
            return QueueBuffer(static_cast<BufferTime32*>(arg));
        case kQueueBufTime64:
            return QueueBuffer(static_cast<BufferTime64*>(arg));
        case kDequeueBufTime32:
            return DequeueBuffer(static_cast<BufferTime32*>(arg));
        case kDequeueBufTime64:
            return DequeueBuffer(static_cast<BufferTime64*>(arg));
        case VIDIOC_QUERYCAP:
            return QueryCapability(static_cast<v4l2_capability*>(arg));
        case VIDIOC_ENUM_FMT:
            return EnumerateFormat(static_cast<v4l2_fmtdesc*>(arg));
        case VIDIOC_G_FMT:
            return GetFormat(static_cast<v4l2_format*>(arg));
        case VIDIOC_S_FMT:
            return SetFormat(static_cast<v4l2_format*>(arg), true);
        case VIDIOC_TRY_FMT:
            return SetFormat(static_cast<v4l2_format*>(arg), false);
        case VIDIOC_ENUM_FRAMESIZES:
            return EnumerateFrameSizes(static_cast<v4l2_frmsizeenum*>(arg));
        case VIDIOC_ENUM_FRAMEINTERVALS:
            return EnumerateFrameIntervals(static_cast<v4l2_frmivalenum*>(arg));
        case VIDIOC_G_PARM:
            return StreamParameters(static_cast<v4l2_streamparm*>(arg), false);
        case VIDIOC_S_PARM:
            return StreamParameters(static_cast<v4l2_streamparm*>(arg), true);
        case VIDIOC_ENUMINPUT:
            return EnumerateInput(static_cast<v4l2_input*>(arg));
        case VIDIOC_G_INPUT:
            *static_cast<int*>(arg) = 0;
            return 0;
        case VIDIOC_S_INPUT:
            return *static_cast<const int*>(arg) == 0 ? 0 : -EINVAL;
        case VIDIOC_G_PRIORITY:
            *static_cast<std::uint32_t*>(arg) = HighestPriority(node_);
            return 0;
        case VIDIOC_S_PRIORITY:
            return SetPriority(static_cast<const std::uint32_t*>(arg));
        case VIDIOC_REQBUFS:
            return RequestBuffers(static_cast<v4l2_requestbuffers*>(arg));
        case VIDIOC_CREATE_BUFS:
            return CreateBuffers(static_cast<v4l2_create_buffers*>(arg));
        case VIDIOC_STREAMON:
            return StreamSwitch(static_cast<const int*>(arg), true);
        case VIDIOC_STREAMOFF:
            return StreamSwitch(static_cast<const int*>(arg), false);
        case VIDIOC_QUERYCTRL:
            return QueryControl(static_cast<v4l2_queryctrl*>(arg));
        case VIDIOC_QUERY_EXT_CTRL:
            return QueryExtendedControl(static_cast<v4l2_query_ext_ctrl*>(arg));
        case VIDIOC_QUERYMENU:
            return QueryMenu(static_cast<v4l2_querymenu*>(arg));
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL:
            return SingleControl(request, static_cast<v4l2_control*>(arg));
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS:
            return ExtendedControls(request, static_cast<v4l2_ext_controls*>(arg));
        case VIDIOC_SUBSCRIBE_EVENT:
            return Subscribe(static_cast<const v4l2_event_subscription*>(arg), true);
        case VIDIOC_UNSUBSCRIBE_EVENT:
            return Subscribe(static_cast<const v4l2_event_subscription*>(arg), false);
        case kDequeueEventTime32:
            return DequeueEvent(static_cast<EventTime32*>(arg));
        case kDequeueEventTime64:
            return DequeueEvent(static_cast<EventTime64*>(arg));
        default:
            return -ENOTTY;
    }
}

void VideoDevice::LogRequest(unsigned long request, const void* arg, const v4l2_pix_format& asked,
                             int result) {
    log_.Line("fd %d %s", pollFd_, RequestText(request, arg, asked, result).c_str());
}

// Gives the program its own mapping of one buffer. On failure the result is MAP_FAILED with the
// reason in *error, not a negative errno as the requests return.
void* VideoDevice::Map(void* address, std::size_t length, int protection, int flags,
                       std::int64_t offset, int* error) {
    ProduceDueFrames();
    if (unplugged_) {
        *error = ENODEV;
        return MAP_FAILED;
    }
    // Like a driver: only shared mappings of exactly one buffer, at the offset QUERYBUF gave.
    const bool shared = (flags & MAP_SHARED) != 0;
    const auto buffer = std::find_if(buffers_.begin(), buffers_.end(), [&](const Buffer& b) {
        // A negative offset is ruled out before the cast, which would turn it into a huge positive
        // one.
        return offset >= 0 && b.offset == static_cast<std::uint64_t>(offset);
    });
    // The length may be shorter than the buffer and may reach to the end of its last page, but no
    // further, since the next buffer begins there. The test for end() has to stand before the one
    // that reads buffer->mapLength.
    if (!shared || buffer == buffers_.end() || length == 0 || length > buffer->mapLength) {
        *error = EINVAL;
        return MAP_FAILED;
    }
    // All buffers live in one memory file and their offsets are positions in it, so the offset is
    // passed on unchanged.
    void* mapped = libc_next::Mmap(address, length, protection, flags, memoryFd_, offset);
    if (mapped == MAP_FAILED) {
        *error = errno;
    }
    return mapped;
}

// ---- frame production ----

std::uint64_t VideoDevice::IntervalNanoseconds() const {
    // Multiplies before dividing, so that only the last fraction of a nanosecond is lost: 1/30 s
    // gives 33333333. The denominator must not be zero.
    return kNanosecondsPerSecond * interval_.numerator / interval_.denominator;
}

// Frame n is stamped with the moment its tick was due: n + 1 intervals after STREAMON.
timespec VideoDevice::FrameTime(std::uint64_t sequence) const {
    return ToTimespec(ToNanoseconds(streamStart_) + (sequence + 1) * IntervalNanoseconds());
}

// Turns the ticks since the last request into finished or dropped frames. Dropped frames use up
// sequence numbers too, so the program sees a gap: 5 ticks with 3 buffers queued fill frames 0, 1
// and 2, drop two, and the next filled buffer carries number 5.
void VideoDevice::ProduceDueFrames() {
    if (!streaming_ || unplugged_) {
        return;
    }
    std::uint64_t ticks = 0;
    // The read gives the number of expirations since the last read and sets it back to zero. The
    // descriptor does not block, so a failed read means that no tick is due.
    if (read(timerFd_, &ticks, sizeof ticks) != static_cast<ssize_t>(sizeof ticks)) {
        return;
    }
    // Requests are the only moments the queue changes, so the ticks since the last request
    // met the queue as it is now: the earliest ones fill the queued buffers in order, the
    // rest found none and are dropped.
    const bool unplugs = settings_.fault == Fault::kUnplug;
    for (; ticks > 0; --ticks) {
        // Tested before the queue, so the camera goes at its frame whether or not a buffer waits.
        // With unplugAfter at 100, frames 0 to 99 can still come and the tick of frame 100
        // unplugs.
        if (unplugs && sequence_ >= settings_.unplugAfter) {
            Unplug();
            return;
        }
        if (queued_.empty()) {
            // Leaves in ticks the number of frames that found no buffer.
            break;
        }
        const std::uint32_t index = queued_.front();
        queued_.pop_front();
        Buffer& buffer = buffers_[index];
        buffer.state = BufferState::kDone;
        buffer.filled = true;
        buffer.sequence = static_cast<std::uint32_t>(sequence_);
        buffer.timestamp = FrameTime(sequence_);
        // The buffer still holds old pixels; this flag makes Draw replace them when the frame is
        // wanted.
        buffer.drawn = false;
        done_.push_back(index);
        ++sequence_;
    }
    if (ticks > 0) {
        // Frames after the unplugging must not count as dropped. With unplugAfter 10, sequence_ 8
        // and 5 ticks left, 2 are dropped and the camera then goes. The subtraction cannot fall
        // below zero, because ticks are left over only when the loop stopped at an empty queue,
        // just after it had found sequence_ below unplugAfter.
        std::uint64_t drops = ticks;
        if (unplugs) {
            drops = std::min<std::uint64_t>(drops, settings_.unplugAfter - sequence_);
        }
        sequence_ += drops;
        dropped_ += drops;
        if (drops < ticks) {
            Unplug();
            return;
        }
    }
    UpdateReadiness();
}

// Drawn when the program takes the buffer rather than when its tick is found, so that the time
// drawing takes keeps no request waiting that a camera would answer at once (a QBUF would
// otherwise wait for the frames due before it, and the frames due meanwhile find no buffer).
void VideoDevice::Draw(Buffer& buffer) {
    // QUERYBUF may already have drawn a frame that DQBUF then takes; it is neither drawn nor
    // encoded a second time.
    if (buffer.drawn) {
        return;
    }
    // The module as it was when this frame's tick was due, which matters for a zoom or focus
    // drive when several late frames are taken at once.
    const PictureSettings shown = PictureFromModule(
        camera_module::ProcessModule().View(ToNanoseconds(buffer.timestamp)), settings_.statusBar);
    // Worked out afresh for each frame, because memory_ changes when CREATE_BUFS adds buffers and
    // maps the file anew.
    std::uint8_t* frame = memory_ + buffer.offset;
    // A compressed frame is drawn on the encoder's canvas and then encoded into the buffer, so its
    // length differs from frame to frame. Describe reports a length of 0 as a frame in error.
    if (IsCompressed(format_.pixelFormat)) {
        const FrameFormat drawn = DrawnFormat(format_);
        picture_.Draw(drawn, buffer.sequence, shown, jpeg_.Canvas(drawn));
        buffer.bytesUsed =
            static_cast<std::uint32_t>(jpeg_.Encode(buffer.sequence, frame, buffer.size));
    } else {
        picture_.Draw(format_, buffer.sequence, shown, frame);
        buffer.bytesUsed = format_.sizeImage;
    }
    buffer.drawn = true;
}

// From here on Dispatch and Map answer ENODEV. Buffers already done are not handed out any more.
void VideoDevice::Unplug() {
    log_.Line("fd %d unplugged after %llu frames", pollFd_,
              static_cast<unsigned long long>(sequence_));
    unplugged_ = true;
    // Milliseconds become nanoseconds, 2000 giving 2000000000. The value is widened before the
    // product, which no longer fits 32 bits from 4295 ms on.
    TakeAway(settings_.replugAfterMs == kNeverReplug
                 ? kForever
                 : std::uint64_t{settings_.replugAfterMs} * 1000000);
    // An all-zero time disarms the timer.
    itimerspec stop{};
    timerfd_settime(timerFd_, 0, &stop, nullptr);
    UpdateReadiness();
}

// Keeps the descriptor readable exactly while DQBUF has something to say.
void VideoDevice::UpdateReadiness() {
    // An unplugged camera counts as ready, so that a program waiting in poll() wakes and learns of
    // it from its next request.
    const bool ready = unplugged_ || !done_.empty();
    if (ready == readySignalled_) {
        return;
    }
    // Writing 1 makes the counter readable and reading sets it back to zero. Since readySignalled_
    // lets through only changes, the counter stays at 0 or 1. The flag follows only a transfer
    // that succeeded, so a failed one is tried again at the next call.
    std::uint64_t value = 1;
    const ssize_t moved =
        ready ? write(readyFd_, &value, sizeof value) : read(readyFd_, &value, sizeof value);
    if (moved == static_cast<ssize_t>(sizeof value)) {
        readySignalled_ = ready;
    }
}

// ---- buffers and streaming ----

// Adds count buffers of imageSize bytes each, growing the one memory file they all live in.
int VideoDevice::AllocateBuffers(std::uint32_t count, std::size_t imageSize) {
    // mmap() takes offsets in whole pages only, so each buffer is rounded up to them. With 4096
    // byte pages, 1000000 bytes become 245 pages, or 1003520 bytes.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t mapLength = (imageSize + page - 1) / page * page;
    const std::size_t total = memoryLength_ + mapLength * count;
    if (memoryFd_ < 0) {
        memoryFd_ = memfd_create("video_device_emulator", MFD_CLOEXEC);
        if (memoryFd_ < 0) {
            return -errno;
        }
    }
    if (ftruncate(memoryFd_, static_cast<off_t>(total)) < 0) {
        return -errno;
    }
    // The grown file is mapped as a whole before the old mapping is let go. If either step fails,
    // memory_, memoryLength_ and the buffer list still belong together, and the buffers there were
    // remain usable.
    void* memory =
        libc_next::Mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, memoryFd_, 0);
    if (memory == MAP_FAILED) {
        return -errno;
    }
    if (memory_ != nullptr) {
        munmap(memory_, memoryLength_);
    }
    // New buffers start where the old ones end, so those keep their offsets and the program's
    // mappings of them stay right. memoryLength_ is still the old length here and in the munmap
    // above, and may change only after both.
    for (std::uint32_t i = 0; i < count; ++i) {
        Buffer b;
        b.offset = memoryLength_ + i * mapLength;
        b.size = static_cast<std::uint32_t>(imageSize);
        b.mapLength = mapLength;
        buffers_.push_back(b);
    }
    memory_ = static_cast<std::uint8_t*>(memory);
    memoryLength_ = total;
    return 0;
}

// The program's own mappings keep the memory file's pages alive for as long as it needs them.
void VideoDevice::FreeBuffers() {
    if (memory_ != nullptr) {
        munmap(memory_, memoryLength_);
    }
    if (memoryFd_ >= 0 && ownsDescriptors_) {
        libc_next::Close(memoryFd_);
    }
    // With no file left, the next allocation creates a new one. Memory the program still has
    // mapped from the old file is therefore not drawn over by later frames.
    memoryFd_ = -1;
    memory_ = nullptr;
    memoryLength_ = 0;
    buffers_.clear();
    queued_.clear();
    done_.clear();
}

// Says whether somebody else holds the queue: first another descriptor of this process, then
// another process, by the process number the module keeps (0 for none). A queue that nobody owns
// is not busy, so a method about to allocate must still claim it.
bool VideoDevice::QueueBusy() const {
    const NodeHandles& handles = node_;
    if (handles.queueOwner != nullptr && handles.queueOwner != this) {
        return true;
    }
    const std::uint32_t streamer = camera_module::ProcessModule().Streamer();
    return streamer != 0 && streamer != static_cast<std::uint32_t>(getpid());
}

// Like a driver's queue: the descriptor that allocates buffers owns it until it frees them or
// closes; no other descriptor, in this process or another, may allocate or stream meanwhile.
bool VideoDevice::ClaimQueue() {
    if (ownsQueue_) {
        return true;
    }
    NodeHandles& handles = node_;
    // The module is told only the process number, which cannot tell two descriptors of one process
    // apart, so queueOwner has to be tested first.
    if (handles.queueOwner != nullptr ||
        !camera_module::ProcessModule().ClaimStreamer(static_cast<std::uint32_t>(getpid()))) {
        return false;
    }
    handles.queueOwner = this;
    ownsQueue_ = true;
    log_.Line("fd %d owns the buffer queue", pollFd_);
    return true;
}

// Does nothing for a descriptor that is not the owner. Release calls it for every descriptor, and
// closing an idle one must not take the queue from the one that streams.
void VideoDevice::ReleaseQueue() {
    if (!ownsQueue_) {
        return;
    }
    node_.queueOwner = nullptr;
    camera_module::ProcessModule().ReleaseStreamer(static_cast<std::uint32_t>(getpid()));
    ownsQueue_ = false;
}

// A second STREAMON succeeds without touching the timer or the frame count of the running stream.
// Without buffers the answer is EINVAL.
int VideoDevice::StartStreaming() {
    if (buffers_.empty()) {
        return -EINVAL;
    }
    if (streaming_) {
        return 0;
    }
    // Prepared before the clock is read, so that the time this takes does not come out of the
    // first frame's interval.
    picture_.Prepare(DrawnFormat(format_),
                     PictureFromModule(camera_module::ProcessModule().View(), settings_.statusBar));
    clock_gettime(CLOCK_MONOTONIC, &streamStart_);
    streaming_ = true;
    sequence_ = 0;
    dropped_ = 0;
    // The stream counts as running but its timer is never armed, so no frame falls due and DQBUF
    // goes on answering EAGAIN.
    if (settings_.fault == Fault::kNoFirstFrame) {
        return 0;
    }
    itimerspec timer{};
    timer.it_interval = ToTimespec(IntervalNanoseconds());
    // The first expiry is the very time frame 0 will be stamped with, and later ones follow at the
    // same interval. At 1/30 s both run 33333333 ns, 66666666 ns and so on after the start, so
    // ticks and stamps do not drift apart.
    timer.it_value = FrameTime(0);
    if (timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &timer, nullptr) < 0) {
        streaming_ = false;
        return -errno;
    }
    return 0;
}

// Like a driver: every buffer goes back to the program, filled or not.
void VideoDevice::StopStreaming() {
    if (streaming_) {
        log_.Line("fd %d stream stopped after %llu frames, %llu dropped", pollFd_,
                  static_cast<unsigned long long>(sequence_),
                  static_cast<unsigned long long>(dropped_));
    }
    // The timer is stopped first and then emptied; ticks left in it would count as frames of the
    // next stream. The loop ends because the descriptor does not block once nothing is left to
    // read.
    itimerspec stop{};
    timerfd_settime(timerFd_, 0, &stop, nullptr);
    std::uint64_t ticks = 0;
    ssize_t drained;
    do {
        drained = read(timerFd_, &ticks, sizeof ticks);
    } while (drained > 0);
    streaming_ = false;
    // Runs without a stream as well, so STREAMOFF also takes back buffers that were queued before
    // any STREAMON. The filled mark stays, and QUERYBUF can still describe the last frame of such
    // a buffer.
    for (Buffer& b : buffers_) {
        b.state = BufferState::kWithProgram;
    }
    queued_.clear();
    done_.clear();
    UpdateReadiness();
}

int VideoDevice::RequestBuffers(v4l2_requestbuffers* request) {
    if (!IsCapture(request->type)) {
        return -EINVAL;
    }
    // Filled in before the memory type is refused, so a program that asks for another kind of
    // memory still learns what the queue takes.
    request->capabilities = kBufferCaps;
    request->flags = 0;  // no cache hints
    if (request->memory != V4L2_MEMORY_MMAP) {
        return -EINVAL;
    }
    if (QueueBusy()) {
        return -EBUSY;
    }
    if (streaming_) {
        return -EBUSY;
    }
    // The old buffers go in any case, since a new request replaces them all. A count of 0 ends
    // there and gives the queue up to others.
    FreeBuffers();
    if (request->count == 0) {
        ReleaseQueue();
        return 0;
    }
    if (!ClaimQueue()) {
        return -EBUSY;
    }
    // Asking for 1 buffer gives 2, and asking for 100 gives 32. The number written back is what
    // the program has to go by.
    request->count = std::clamp(request->count, kMinBuffers, kMaxBuffers);
    const int result = AllocateBuffers(request->count, format_.sizeImage);
    if (result < 0) {
        request->count = 0;
        FreeBuffers();
    }
    return result;
}

// Adds buffers to those there are and, unlike REQBUFS, is allowed while the stream runs. The index
// answered is that of the first new buffer, which equals the number there were before.
int VideoDevice::CreateBuffers(v4l2_create_buffers* create) {
    if (!IsCapture(create->format.type)) {
        return -EINVAL;
    }
    create->capabilities = kBufferCaps;
    create->flags = 0;
    std::memset(create->reserved, 0, sizeof create->reserved);
    create->index = static_cast<std::uint32_t>(buffers_.size());
    if (create->memory != V4L2_MEMORY_MMAP) {
        return -EINVAL;
    }
    if (QueueBusy()) {
        return -EBUSY;
    }
    // Buffers must hold a picture of the current format, whatever format the program names.
    const std::uint32_t size = std::max(create->format.fmt.pix.sizeimage, format_.sizeImage);
    // With a current size of 614400, a request of 0 gets 614400, one of 700000 gets 700000, and
    // one of 600000 is refused, since a frame would not fit.
    if (create->format.fmt.pix.sizeimage != 0 &&
        create->format.fmt.pix.sizeimage < format_.sizeImage) {
        return -EINVAL;
    }
    // A count of 0 only asks whether such buffers could be had; it claims nothing.
    if (create->count == 0) {
        return 0;
    }
    // With 30 buffers in place and 5 asked for, 2 are made. The room is tested before the claim,
    // so that a full queue answers ENOBUFS.
    const std::uint32_t room = kMaxBuffers - static_cast<std::uint32_t>(buffers_.size());
    if (room == 0 || !ClaimQueue()) {
        return room == 0 ? -ENOBUFS : -EBUSY;
    }
    create->count = std::min(create->count, room);
    return AllocateBuffers(create->count, size);
}

int VideoDevice::StreamSwitch(const int* type, bool on) {
    if (!IsCapture(static_cast<std::uint32_t>(*type))) {
        return -EINVAL;
    }
    if (QueueBusy()) {
        return -EBUSY;
    }
    if (on) {
        return StartStreaming();
    }
    StopStreaming();
    return 0;
}

// Writes a buffer's state in either layout of the struct. The index must be in range; it is passed
// by value because callers hand over b->index, and the struct is cleared before it is filled.
template <typename Layout>
void VideoDevice::Describe(std::uint32_t index, Layout* b) const {
    const Buffer& buffer = buffers_[index];
    std::memset(b, 0, sizeof *b);
    b->index = index;
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    b->field = V4L2_FIELD_NONE;
    b->m.offset = static_cast<std::uint32_t>(buffer.offset);
    b->length = buffer.size;
    b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (buffer.state == BufferState::kQueued) {
        b->flags |= V4L2_BUF_FLAG_QUEUED;
    }
    if (buffer.state == BufferState::kDone) {
        b->flags |= V4L2_BUF_FLAG_DONE;
    }
    // Length, number and time belong to a finished frame. Once the buffer is queued again they are
    // left at zero, since the next frame will replace them.
    if (buffer.filled && buffer.state != BufferState::kQueued) {
        if (IsCompressed(format_.pixelFormat)) {
            // Every frame stands alone; one the encoder could not make is marked, as a
            // driver marks a corrupt one.
            b->flags |= buffer.bytesUsed > 0 ? V4L2_BUF_FLAG_KEYFRAME : V4L2_BUF_FLAG_ERROR;
        }
        b->bytesused = buffer.bytesUsed;
        b->sequence = buffer.sequence;
        b->timestamp.tv_sec = buffer.timestamp.tv_sec;
        // The struct counts in microseconds: 33333333 ns becomes 33333, with the rest cut off.
        b->timestamp.tv_usec = buffer.timestamp.tv_nsec / 1000;
    }
}

// Can be asked at any time, also by a descriptor that does not own the queue, which simply has no
// buffer to find. The index is checked here because Describe does not check it.
template <typename Layout>
int VideoDevice::QueryBuffer(Layout* b) {
    if (!IsCapture(b->type) || b->index >= buffers_.size()) {
        return -EINVAL;
    }
    // A frame's length is known once it is drawn.
    if (buffers_[b->index].filled && buffers_[b->index].state != BufferState::kQueued) {
        Draw(buffers_[b->index]);
    }
    Describe(b->index, b);
    return 0;
}

// Only a buffer the program holds may be queued, so an index is never twice in queued_, nor in
// queued_ and done_ at once. Queueing before STREAMON is allowed; the first ticks then fill those
// buffers.
template <typename Layout>
int VideoDevice::QueueBuffer(Layout* b) {
    if (QueueBusy()) {
        return -EBUSY;
    }
    if (!IsCapture(b->type) || b->memory != V4L2_MEMORY_MMAP || b->index >= buffers_.size() ||
        buffers_[b->index].state != BufferState::kWithProgram) {
        return -EINVAL;
    }
    buffers_[b->index].state = BufferState::kQueued;
    queued_.push_back(b->index);
    Describe(b->index, b);
    return 0;
}

// Does not wait: with no finished frame it answers EAGAIN at once, whatever blocking mode the
// descriptor has.
template <typename Layout>
int VideoDevice::DequeueBuffer(Layout* b) {
    if (QueueBusy()) {
        return -EBUSY;
    }
    if (!IsCapture(b->type) || b->memory != V4L2_MEMORY_MMAP || !streaming_) {
        return -EINVAL;
    }
    if (done_.empty()) {
        return -EAGAIN;
    }
    const std::uint32_t index = done_.front();
    done_.pop_front();
    // Must come before Describe, because drawing is what sets the frame's length.
    Draw(buffers_[index]);
    buffers_[index].state = BufferState::kWithProgram;
    Describe(index, b);
    // When this was the last finished frame, the descriptor must stop being readable, or poll()
    // would keep waking the program for nothing.
    UpdateReadiness();
    return 0;
}

// ---- format and parameters ----

int VideoDevice::QueryCapability(v4l2_capability* cap) {
    // Clears the reserved fields and ends the names that CopyName fills. DEVICE_CAPS in the
    // general capabilities tells the program that device_caps holds a value.
    std::memset(cap, 0, sizeof *cap);
    CopyName(cap->driver, kDriverName);
    CopyName(cap->card, kCardName);
    CopyName(cap->bus_info, NodeFor(settings_.devicePath).busInfo.c_str());
    cap->version = kDriverVersion;
    cap->capabilities = kCaptureCaps | V4L2_CAP_DEVICE_CAPS;
    cap->device_caps = kCaptureCaps;
    return 0;
}

int VideoDevice::EnumerateFormat(v4l2_fmtdesc* desc) {
    if (!IsCapture(desc->type) || desc->index >= settings_.pixelFormats.size()) {
        return -EINVAL;
    }
    // The index is kept aside because clearing the struct wipes it. Programs count the index up
    // from 0 until they get EINVAL.
    const std::uint32_t index = desc->index;
    const std::uint32_t pixelFormat = settings_.pixelFormats[index];
    std::memset(desc, 0, sizeof *desc);
    desc->index = index;
    desc->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    desc->pixelformat = pixelFormat;
    desc->flags = IsCompressed(pixelFormat) ? V4L2_FMT_FLAG_COMPRESSED : 0;
    CopyName(desc->description, FormatDescription(pixelFormat));
    return 0;
}

// Clears the picture part alone, so the buffer type the program set stays. SetFormat uses it for
// its answer as well, so the three format requests reply in the same shape.
int VideoDevice::GetFormat(v4l2_format* format) {
    if (!IsCapture(format->type)) {
        return -EINVAL;
    }
    v4l2_pix_format& pix = format->fmt.pix;
    std::memset(&pix, 0, sizeof pix);
    pix.width = format_.width;
    pix.height = format_.height;
    pix.pixelformat = format_.pixelFormat;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = format_.bytesPerLine;
    pix.sizeimage = format_.sizeImage;
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    // The magic value marks the extended fields as filled in; they are zero, which stands for
    // their defaults.
    pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
    return 0;
}

// A driver never refuses a format: it answers with its own pixel format and the nearest size.
int VideoDevice::SetFormat(v4l2_format* format, bool apply) {
    if (!IsCapture(format->type)) {
        return -EINVAL;
    }
    // Buffers are sized for the format they were allocated under, so it may change only while none
    // exist. TRY_FMT changes nothing and is answered even during a stream.
    if (apply && (!buffers_.empty() || QueueBusy())) {
        return -EBUSY;
    }
    // A format it does not offer gets its first one, as a USB camera's driver answers.
    const std::uint32_t asked = format->fmt.pix.pixelformat;
    const FrameFormat fitted =
        FitFormat(OffersFormat(asked) ? asked : settings_.pixelFormats.front(),
                  format->fmt.pix.width, format->fmt.pix.height);
    if (!apply) {
        // GetFormat answers from format_, so the fitted format is put there for the length of the
        // call and then taken out again. No other request can see it in between, since devices are
        // used under one lock.
        const FrameFormat current = format_;
        format_ = fitted;
        GetFormat(format);
        format_ = current;
        return 0;
    }
    format_ = fitted;
    return GetFormat(format);
}

int VideoDevice::EnumerateFrameSizes(v4l2_frmsizeenum* sizes) {
    // The range is the same for each offered format, so there is a single entry and index 1
    // already ends the list.
    if (sizes->index != 0 || !OffersFormat(sizes->pixel_format)) {
        return -EINVAL;
    }
    std::memset(sizes->reserved, 0, sizeof sizes->reserved);
    sizes->type = V4L2_FRMSIZE_TYPE_STEPWISE;
    sizes->stepwise.min_width = kMinWidth;
    sizes->stepwise.max_width = kMaxWidth;
    sizes->stepwise.step_width = kSizeStep;
    sizes->stepwise.min_height = kMinHeight;
    sizes->stepwise.max_height = kMaxHeight;
    sizes->stepwise.step_height = kSizeStep;
    return 0;
}

int VideoDevice::EnumerateFrameIntervals(v4l2_frmivalenum* intervals) {
    const FrameFormat fitted =
        FitFormat(intervals->pixel_format, intervals->width, intervals->height);
    // A size is accepted only if FitFormat leaves it as it is, which means that S_FMT would give
    // the program exactly that size.
    if (intervals->index != 0 || !OffersFormat(intervals->pixel_format) ||
        fitted.width != intervals->width || fitted.height != intervals->height) {
        return -EINVAL;
    }
    std::memset(intervals->reserved, 0, sizeof intervals->reserved);
    intervals->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
    // These are durations, not rates, so the minimum is the fastest interval.
    intervals->stepwise.min = {kFastestInterval.numerator, kFastestInterval.denominator};
    intervals->stepwise.max = {kSlowestInterval.numerator, kSlowestInterval.denominator};
    intervals->stepwise.step = {1, 1};
    return 0;
}

// G_PARM and S_PARM share one answer. After S_PARM it shows the interval that was fitted, which
// need not be the one asked for.
int VideoDevice::StreamParameters(v4l2_streamparm* parm, bool apply) {
    if (!IsCapture(parm->type)) {
        return -EINVAL;
    }
    v4l2_captureparm& capture = parm->parm.capture;
    if (apply) {
        // Like a USB camera: the rate is fixed while the stream runs.
        if (streaming_) {
            return -EBUSY;
        }
        // Read from the struct before it is cleared below. The timer takes the new interval at the
        // next STREAMON.
        interval_ = FitInterval({capture.timeperframe.numerator, capture.timeperframe.denominator});
    }
    std::memset(&capture, 0, sizeof capture);
    capture.capability = V4L2_CAP_TIMEPERFRAME;
    capture.timeperframe = {interval_.numerator, interval_.denominator};
    return 0;
}

int VideoDevice::EnumerateInput(v4l2_input* input) {
    if (input->index != 0) {
        return -EINVAL;
    }
    std::memset(input, 0, sizeof *input);
    CopyName(input->name, kInputName);
    input->type = V4L2_INPUT_TYPE_CAMERA;
    return 0;
}

int VideoDevice::SetPriority(const std::uint32_t* priority) {
    if (*priority > V4L2_PRIORITY_RECORD) {
        return -EINVAL;
    }
    NodeHandles& handles = node_;
    // Record priority is one descriptor's alone.
    if (priority_ < V4L2_PRIORITY_RECORD && HighestPriority(handles) == V4L2_PRIORITY_RECORD) {
        return -EBUSY;
    }
    // Unset is a legal request and gives the default priority. The value is kept twice, and the
    // entry in the node's map must follow priority_, because HighestPriority reads only the map.
    priority_ = *priority == V4L2_PRIORITY_UNSET ? std::uint32_t{V4L2_PRIORITY_DEFAULT} : *priority;
    handles.priorities[this] = priority_;
    return 0;
}

bool VideoDevice::OffersFormat(std::uint32_t pixelFormat) const {
    return std::find(settings_.pixelFormats.begin(), settings_.pixelFormats.end(), pixelFormat) !=
           settings_.pixelFormats.end();
}

// ---- controls and their events ----

namespace {

camera_module::ModuleState ModuleNow() { return camera_module::ProcessModule().View().state; }

// The control a query names: the one with its id, or with NEXT_CTRL the one after it. Compound
// controls (NEXT_COMPOUND alone) the camera has none of.
const Control* QueriedControl(std::uint32_t id) {
    constexpr std::uint32_t kNextFlags = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    if ((id & kNextFlags) == 0) {
        return FindControl(id);
    }
    // With NEXT_CTRL the flags are stripped and the search goes on after the id that is left. A
    // program walks the list by sending back each id it got with the flag added, until it gets
    // EINVAL.
    return (id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0 ? NextControl(id & ~kNextFlags) : nullptr;
}

// A missing function in the control's table entry marks what it cannot do, so read and frames may
// be called only after these checks.
bool Readable(const Control& c) { return c.read != nullptr; }
bool Writable(const Control& c) { return c.frames != nullptr; }
bool Volatile(const Control& c) { return (c.flags & V4L2_CTRL_FLAG_VOLATILE) != 0; }

}  // namespace

// The id in the answer is that of the control found, which differs from the one asked for when the
// program walks the list with NEXT_CTRL.
int VideoDevice::QueryControl(v4l2_queryctrl* query) {
    const Control* c = QueriedControl(query->id);
    if (c == nullptr) {
        return -EINVAL;
    }
    std::memset(query, 0, sizeof *query);
    query->id = c->id;
    query->type = c->type;
    CopyName(query->name, c->name);
    query->minimum = c->minimum;
    query->maximum = c->maximum;
    query->step = c->step;
    query->default_value = c->defaultValue;
    query->flags = c->flags;
    return 0;
}

int VideoDevice::QueryExtendedControl(v4l2_query_ext_ctrl* query) {
    const Control* c = QueriedControl(query->id);
    if (c == nullptr) {
        return -EINVAL;
    }
    std::memset(query, 0, sizeof *query);
    query->id = c->id;
    query->type = c->type;
    std::strncpy(query->name, c->name, sizeof query->name - 1);
    query->minimum = c->minimum;
    query->maximum = c->maximum;
    query->step = static_cast<std::uint64_t>(c->step);
    query->default_value = c->defaultValue;
    query->flags = c->flags;
    // Each control is a single 32 bit value, not an array.
    query->elem_size = sizeof(std::int32_t);
    query->elems = 1;
    return 0;
}

int VideoDevice::QueryMenu(v4l2_querymenu* menu) {
    const Control* c = FindControl(menu->id);
    const char* name = c != nullptr ? MenuName(*c, menu->index) : nullptr;
    if (name == nullptr) {
        return -EINVAL;
    }
    // Goes through a zeroed array of the same size, so the name always ends in a zero and no old
    // bytes of the program's struct are left behind it.
    char text[sizeof menu->name] = {};
    std::strncpy(text, name, sizeof text - 1);
    std::memcpy(menu->name, text, sizeof text);
    menu->reserved = 0;
    return 0;
}

// G_CTRL and S_CTRL are a list of one, as in a driver.
int VideoDevice::SingleControl(unsigned long request, v4l2_control* control) {
    v4l2_ext_control item{};
    item.id = control->id;
    item.value = control->value;
    v4l2_ext_controls list{};
    list.which = V4L2_CTRL_WHICH_CUR_VAL;
    list.count = 1;
    list.controls = &item;
    const int result =
        ExtendedControls(request == VIDIOC_G_CTRL ? VIDIOC_G_EXT_CTRLS : VIDIOC_S_EXT_CTRLS, &list);
    // On success the program gets the value read, or for S_CTRL the value as fitted to the
    // control's range. After a failure its struct is left as it was.
    if (result == 0) {
        control->value = item.value;
    }
    return result;
}

// Expects the id of a writable control and a value that already fits it, as ExtendedControls has
// checked; neither is tested again here.
int VideoDevice::ApplyControl(std::uint32_t id, std::int32_t value) {
    const Control& c = *FindControl(id);
    // One value may take several frames to the module. They go out in order, and the first one
    // refused ends the call with EIO.
    for (const Frame& frame : c.frames(value)) {
        if (!camera_module::ProcessModule().Apply(frame.data(), frame.size())) {
            return -EIO;
        }
    }
    log_.Line("fd %d control 0x%x set to %d", pollFd_, id, value);
    // The setter hears of its own change only where it asked to (ALLOW_FEEDBACK).
    for (Subscription& s : subscriptions_) {
        if (s.id == id && (s.flags & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK) == 0) {
            // CollectEvents compares against heard, so setting it here hides the change. With
            // ALLOW_FEEDBACK it keeps the old value, and the next comparison raises an event.
            s.heard = value;
        }
    }
    return 0;
}

// As a driver checks a list: nothing is read or written unless every control in it may be,
// and error_idx says where it failed (TRY) or that none was touched (G, S).
int VideoDevice::ExtendedControls(unsigned long request, v4l2_ext_controls* list) {
    const bool get = request == VIDIOC_G_EXT_CTRLS;
    const bool set = request == VIDIOC_S_EXT_CTRLS;
    const std::uint32_t which = list->which;
    const bool defaults = which == V4L2_CTRL_WHICH_DEF_VAL;
    const bool ofClass = which != V4L2_CTRL_WHICH_CUR_VAL && !defaults;
    // For a list of three whose second control is unknown, TRY answers index 1, while G and S
    // answer 3, the count.
    auto failAt = [&](std::uint32_t i, int error) {
        list->error_idx = get || set ? list->count : i;
        return error;
    };
    // Defaults can be read but not set or tried. The control that stands for a class has the class
    // number plus 1 as its id, so looking it up tells whether the camera has that class.
    if ((defaults && !get) || (ofClass && FindControl(which | 1) == nullptr)) {
        return failAt(list->count, -EINVAL);
    }
    if (list->count == 0) {
        return 0;
    }
    if (list->count > V4L2_CID_MAX_CTRLS || list->controls == nullptr) {
        return failAt(list->count, list->controls == nullptr ? -EFAULT : -EINVAL);
    }
    // The first loop checks the list and keeps the fitted values here; the second acts on them. An
    // error in the last control is thus found before the first one is set.
    std::vector<std::int32_t> values(list->count);
    for (std::uint32_t i = 0; i < list->count; ++i) {
        const v4l2_ext_control& asked = list->controls[i];
        const Control* c = FindControl(asked.id);
        if (c == nullptr || (ofClass && ClassOf(c->id) != which)) {
            return failAt(i, -EINVAL);
        }
        if (get ? !Readable(*c) : !Writable(*c)) {
            return failAt(i, -EACCES);
        }
        values[i] = asked.value;
        if (!get && !FitValue(*c, &values[i])) {
            return failAt(i, -ERANGE);
        }
    }
    // Taken once for the list, so that all values read belong to the same moment.
    const camera_module::ModuleState now = ModuleNow();
    for (std::uint32_t i = 0; i < list->count; ++i) {
        v4l2_ext_control& control = list->controls[i];
        const Control& c = *FindControl(control.id);
        if (get) {
            control.value = defaults ? c.defaultValue : c.read(now);
            continue;
        }
        if (set) {
            if (const int result = ApplyControl(c.id, values[i]); result < 0) {
                return failAt(i, result);
            }
        }
        // TRY gets here without applying anything and so shows the program what S would have set.
        control.value = values[i];
    }
    return 0;
}

// Adds or drops interest in one control's changes; dropping all event types at once empties both
// lists. Only known controls are let in, which is why CollectEvents and DequeueEvent use the
// result of FindControl unchecked.
int VideoDevice::Subscribe(const v4l2_event_subscription* subscription, bool on) {
    const std::uint32_t type = subscription->type;
    const std::uint32_t id = subscription->id;
    if (!on && type == V4L2_EVENT_ALL) {
        subscriptions_.clear();
        events_.clear();
        return 0;
    }
    const Control* c = FindControl(id);
    if (type != V4L2_EVENT_CTRL || c == nullptr) {
        return -EINVAL;
    }
    const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                    [&](const Subscription& s) { return s.id == id; });
    if (!on) {
        if (found != subscriptions_.end()) {
            subscriptions_.erase(found);
            // Events still waiting for the control go with its subscription, or they would be
            // delivered after the program had let go of it.
            events_.erase(std::remove_if(events_.begin(), events_.end(),
                                         [&](const Event& e) { return e.id == id; }),
                          events_.end());
        }
        return 0;
    }
    // A second subscription to the same control succeeds but changes nothing, not even the flags.
    if (found != subscriptions_.end()) {
        return 0;
    }
    // Recorded as already heard, so that only changes from now on raise events. A control that
    // cannot be read starts at 0.
    const std::int32_t value = Readable(*c) ? c->read(ModuleNow()) : 0;
    subscriptions_.push_back({id, subscription->flags, value});
    // As a driver: the current state at once where asked, never for a class.
    if ((subscription->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) != 0 &&
        c->type != V4L2_CTRL_TYPE_CTRL_CLASS) {
        const std::uint32_t changes =
            V4L2_EVENT_CTRL_CH_FLAGS |
            ((c->flags & V4L2_CTRL_FLAG_WRITE_ONLY) == 0 ? V4L2_EVENT_CTRL_CH_VALUE : 0u);
        QueueEvent(id, changes, value);
    }
    return 0;
}

// One pending event per control: a newer change replaces the value and adds its kind.
void VideoDevice::QueueEvent(std::uint32_t id, std::uint32_t changes, std::int32_t value) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    for (Event& e : events_) {
        if (e.id == id) {
            // The event keeps its place in the list and its first time. An initial event (flags
            // and value) followed by a change before it is taken stays one event, with the new
            // value. The list thus holds at most one event per subscribed control.
            e.changes |= changes;
            e.value = value;
            return;
        }
    }
    events_.push_back({id, changes, value, now});
}

// The module changes through the bus and other processes as well as here, so each subscribed
// control is compared with what its subscriber last heard. A control that moves by itself
// (volatile) sends no events, as in a driver.
void VideoDevice::CollectEvents() {
    if (subscriptions_.empty()) {
        return;
    }
    const camera_module::ModuleState now = ModuleNow();
    for (Subscription& s : subscriptions_) {
        const Control& c = *FindControl(s.id);
        // A control that cannot be read has no value to compare, and its read function must not be
        // called.
        if (!Readable(c) || Volatile(c)) {
            continue;
        }
        const std::int32_t value = c.read(now);
        if (value != s.heard) {
            // Remembered at once, so each change is reported once. A value that changed and came
            // back between two calls goes unnoticed.
            s.heard = value;
            QueueEvent(s.id, V4L2_EVENT_CTRL_CH_VALUE, value);
        }
    }
}

// The comparison with the module happens in this call, so a change made elsewhere becomes an event
// only when somebody asks.
bool VideoDevice::EventPending() {
    CollectEvents();
    return !events_.empty();
}

// Looks for fresh changes first, so an event can be taken without EventPending having been called.
// With none waiting the answer is ENOENT.
template <typename Layout>
int VideoDevice::DequeueEvent(Layout* event) {
    CollectEvents();
    if (events_.empty()) {
        return -ENOENT;
    }
    // Copied, because removing it from the list ends the original.
    const Event e = events_.front();
    events_.pop_front();
    const Control& c = *FindControl(e.id);
    std::memset(event, 0, sizeof *event);
    event->type = V4L2_EVENT_CTRL;
    event->id = e.id;
    event->u.ctrl.changes = e.changes;
    event->u.ctrl.type = c.type;
    event->u.ctrl.value = e.value;
    event->u.ctrl.flags = c.flags;
    event->u.ctrl.minimum = c.minimum;
    event->u.ctrl.maximum = c.maximum;
    event->u.ctrl.step = c.step;
    event->u.ctrl.default_value = c.defaultValue;
    // Counted after the removal: the events still waiting behind this one.
    event->pending = static_cast<std::uint32_t>(events_.size());
    // Numbers the events as they are handed out, so changes merged into one event leave no gap.
    event->sequence = eventSequence_++;
    event->timestamp.tv_sec = e.timestamp.tv_sec;
    event->timestamp.tv_nsec = e.timestamp.tv_nsec;
    return 0;
}

}  // namespace video_device
