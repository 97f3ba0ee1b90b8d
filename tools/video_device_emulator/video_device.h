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
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "emulator_log.h"
#include "emulator_settings.h"
#include "frame_format.h"
#include "picture.h"

class VideoDevice {
  public:
    // Opens a new camera with the program's open flags: the device, or null with *error set.
    static std::unique_ptr<VideoDevice> Open(const EmulatorSettings& settings, int openFlags,
                                             int* error);
    ~VideoDevice();
    VideoDevice(const VideoDevice&) = delete;
    VideoDevice& operator=(const VideoDevice&) = delete;

    int Fd() const { return pollFd_; }
    EmulatorLog& Log() { return log_; }

    // Answers one request: 0 or a negative errno. DQBUF gives -EAGAIN while no frame waits.
    int Ioctl(unsigned long request, void* arg);

    // Maps a buffer that QUERYBUF described: the address, or MAP_FAILED with *error set.
    void* Map(void* address, std::size_t length, int protection, int flags, std::int64_t offset,
              int* error);

    static bool IsDequeue(unsigned long request);

    // For a device whose descriptor the program closed behind our back (close_range, dup2
    // over it): its descriptor numbers may belong to new files by now, so it leaves them be.
    void Disown() { ownsDescriptors_ = false; }

  private:
    enum class BufferState { kWithProgram, kQueued, kDone };
    struct Buffer {
        BufferState state = BufferState::kWithProgram;
        bool filled = false;
        std::uint32_t sequence = 0;
        timespec timestamp{};
    };

    explicit VideoDevice(const EmulatorSettings& settings);

    int Dispatch(unsigned long request, void* arg);
    void LogRequest(unsigned long request, const void* arg, const v4l2_pix_format& asked,
                    int result);
    void ProduceDueFrames();
    void Unplug();
    void UpdateReadiness();
    timespec FrameTime(std::uint64_t sequence) const;
    std::uint64_t IntervalNanoseconds() const;

    int AllocateBuffers(std::uint32_t count);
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
    int CropCapability(v4l2_cropcap* crop);
    int GetSelection(v4l2_selection* selection);
    int RequestBuffers(v4l2_requestbuffers* request);
    int StreamSwitch(const int* type, bool on);
    template <typename Layout>
    int QueryBuffer(Layout* b);
    template <typename Layout>
    int QueueBuffer(Layout* b);
    template <typename Layout>
    int DequeueBuffer(Layout* b);
    template <typename Layout>
    void Describe(std::uint32_t index, Layout* b) const;

    EmulatorSettings settings_;
    EmulatorLog log_;
    int pollFd_ = -1;   // what the program holds
    int timerFd_ = -1;  // ticks at the frame rate while streaming
    int readyFd_ = -1;  // set while a filled buffer waits or the camera is gone
    bool readySignalled_ = false;
    bool ownsDescriptors_ = true;

    FrameFormat format_;
    FrameInterval interval_ = kDefaultInterval;

    int memoryFd_ = -1;
    std::uint8_t* memory_ = nullptr;
    std::size_t bufferStride_ = 0;  // page-aligned, so that every buffer can be mapped alone
    std::vector<Buffer> buffers_;
    std::deque<std::uint32_t> queued_;
    std::deque<std::uint32_t> done_;
    Picture picture_;

    bool streaming_ = false;
    bool unplugged_ = false;
    timespec streamStart_{};
    std::uint64_t sequence_ = 0;  // frames produced since STREAMON, dropped ones included
    std::uint64_t dropped_ = 0;
};

#endif
