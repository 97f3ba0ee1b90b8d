#ifndef VV_VIDEO_DEVICE_EMULATOR_VIDEO_DEVICE_H
#define VV_VIDEO_DEVICE_EMULATOR_VIDEO_DEVICE_H

// One open emulated camera: the V4L2 state machine behind a descriptor.
//
// The descriptor handed to the program is an epoll descriptor that watches a timer running at
// the frame rate and an event counter that is set while a filled buffer (or an unplug) waits.
// So select() and poll() work on it natively and no thread is needed: frames are produced
// lazily, at the next request, for every timer tick since the last one, exactly as they
// would have been on time (a tick that finds no queued buffer drops its frame, and the
// sequence number still counts it). Buffers live in one memory file, which mmap() of the
// device at a buffer's offset maps.

#include <linux/videodev2.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "tools/video_device_emulator/emulator_log.h"
#include "tools/video_device_emulator/emulator_settings.h"
#include "tools/video_device_emulator/frame_format.h"
#include "tools/video_device_emulator/jpeg_frame.h"
#include "tools/video_device_emulator/picture.h"

namespace video_device {

// What the open descriptors of one node in this process share, as a driver keeps it per device.
struct NodeHandles;

class VideoDevice {
  public:
    // Opens a new camera with the program's open flags: the device, or null with *error set.
    static std::unique_ptr<VideoDevice> Open(const Settings& settings, int openFlags, int* error);
    ~VideoDevice();
    VideoDevice(const VideoDevice&) = delete;
    VideoDevice& operator=(const VideoDevice&) = delete;

    int Fd() const { return pollFd_; }
    const Log& Logger() const { return log_; }

    // Answers one request: 0 or a negative errno. DQBUF gives -EAGAIN while no frame waits.
    int Ioctl(unsigned long request, void* arg);

    // Maps a buffer that QUERYBUF described: the address, or MAP_FAILED with *error set.
    void* Map(void* address, std::size_t length, int protection, int flags, std::int64_t offset,
              int* error);

    static bool IsDequeue(unsigned long request);

    // Whether a control event waits for DQEVENT: what poll() reports as POLLPRI and select()
    // as an exceptional condition. A change the module underwent elsewhere (the bus, another
    // process) is found here too.
    bool EventPending();

    // For a descriptor the program closed: gives up its priority and the queue it owns. A
    // forked child's close of the copy it inherited gives up nothing: the stream it shares
    // with its parent (the timer, the queue's owner) goes on for the parent.
    void Release();

    // For a device whose descriptor the program closed behind our back (close_range, dup2
    // over it): its descriptor numbers may belong to new files by now, so it leaves them be.
    void Disown() { ownsDescriptors_ = false; }

  private:
    enum class BufferState { kWithProgram, kQueued, kDone };
    struct Buffer {
        BufferState state = BufferState::kWithProgram;
        bool filled = false;
        bool drawn = false;
        std::uint32_t sequence = 0;
        std::uint32_t bytesUsed = 0;  // set when drawn: a compressed frame's own length
        timespec timestamp{};
        std::size_t offset = 0;     // in the memory file, page-aligned so it maps alone
        std::uint32_t size = 0;     // bytes it holds, at least one image of the format
        std::size_t mapLength = 0;  // size rounded up to whole pages
    };

    explicit VideoDevice(const Settings& settings);

    int Dispatch(unsigned long request, void* arg);
    int Answer(unsigned long request, void* arg);
    void Draw(Buffer& buffer);
    void LogRequest(unsigned long request, const void* arg, const v4l2_pix_format& asked,
                    int result);
    void ProduceDueFrames();
    void Unplug();
    void UpdateReadiness();
    timespec FrameTime(std::uint64_t sequence) const;
    std::uint64_t IntervalNanoseconds() const;

    int AllocateBuffers(std::uint32_t count, std::size_t imageSize);
    void FreeBuffers();
    int StartStreaming();
    void StopStreaming();

    int QueryCapability(v4l2_capability* cap);
    int EnumerateFormat(v4l2_fmtdesc* desc);
    int GetFormat(v4l2_format* format);
    int SetFormat(v4l2_format* format, bool apply);
    int EnumerateFrameSizes(v4l2_frmsizeenum* sizes);
    int EnumerateFrameIntervals(v4l2_frmivalenum* intervals);
    int StreamParameters(v4l2_streamparm* parm, bool apply);
    int EnumerateInput(v4l2_input* input);
    int SetPriority(const std::uint32_t* priority);
    int QueryControl(v4l2_queryctrl* query);
    int QueryExtendedControl(v4l2_query_ext_ctrl* query);
    int QueryMenu(v4l2_querymenu* menu);
    int SingleControl(unsigned long request, v4l2_control* control);
    int ExtendedControls(unsigned long request, v4l2_ext_controls* controls);
    // Sends the frames that set a control (the value already fitted) to the module.
    int ApplyControl(std::uint32_t id, std::int32_t value);
    int Subscribe(const v4l2_event_subscription* subscription, bool on);
    template <typename Layout>
    int DequeueEvent(Layout* event);
    void QueueEvent(std::uint32_t id, std::uint32_t changes, std::int32_t value);
    void CollectEvents();
    int RequestBuffers(v4l2_requestbuffers* request);
    int CreateBuffers(v4l2_create_buffers* create);
    bool OffersFormat(std::uint32_t pixelFormat) const;
    // Whether another descriptor, here or in another process, owns the buffer queue.
    bool QueueBusy() const;
    bool ClaimQueue();
    void ReleaseQueue();
    int StreamSwitch(const int* type, bool on);
    template <typename Layout>
    int QueryBuffer(Layout* b);
    template <typename Layout>
    int QueueBuffer(Layout* b);
    template <typename Layout>
    int DequeueBuffer(Layout* b);
    template <typename Layout>
    void Describe(std::uint32_t index, Layout* b) const;

    Settings settings_;
    Log log_;
    int pollFd_ = -1;   // what the program holds
    int timerFd_ = -1;  // ticks at the frame rate while streaming
    int readyFd_ = -1;  // set while a filled buffer waits or the camera is gone
    bool readySignalled_ = false;
    bool ownsDescriptors_ = true;

    NodeHandles& node_;
    FrameFormat& format_;  // the node's, the same for all its descriptors
    FrameInterval& interval_;

    int memoryFd_ = -1;
    std::uint8_t* memory_ = nullptr;
    std::size_t memoryLength_ = 0;
    std::vector<Buffer> buffers_;
    std::deque<std::uint32_t> queued_;
    std::deque<std::uint32_t> done_;
    Picture picture_;
    JpegFrame jpeg_;  // for a compressed format: the drawn picture's encoder

    // Control events: what this descriptor subscribed to, with the value it last heard of, and
    // the events it has not taken yet (one per control, the latest, as a driver merges them).
    struct Subscription {
        std::uint32_t id;
        std::uint32_t flags;
        std::int32_t heard;
    };
    struct Event {
        std::uint32_t id;
        std::uint32_t changes;
        std::int32_t value;
        timespec timestamp;
    };
    std::vector<Subscription> subscriptions_;
    std::deque<Event> events_;
    std::uint32_t eventSequence_ = 0;

    std::uint32_t priority_ = V4L2_PRIORITY_DEFAULT;
    bool ownsQueue_ = false;
    bool streaming_ = false;
    bool unplugged_ = false;
    pid_t opener_;  // the process that opened it; a forked child holds a copy
    timespec streamStart_{};
    std::uint64_t sequence_ = 0;  // frames produced since STREAMON, dropped ones included
    std::uint64_t dropped_ = 0;
};

}  // namespace video_device

#endif
