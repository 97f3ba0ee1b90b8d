#ifndef VV_VIDEO_DEVICE_EMULATOR_BUFFER_ABI_H
#define VV_VIDEO_DEVICE_EMULATOR_BUFFER_ABI_H

// struct v4l2_buffer carries a struct timeval and struct v4l2_event a struct timespec, so their
// sizes, and with them the request numbers of QUERYBUF, QBUF, DQBUF and DQEVENT, depend on the
// width of time_t the program was built with. On a 32-bit machine both kinds of program exist
// side by side and the kernel accepts both; so does the emulator, whatever it was built with
// itself.

#include <linux/videodev2.h>

#include <cstdint>

namespace video_device {

template <typename TimeField>
struct BufferLayout {
    std::uint32_t index;
    std::uint32_t type;
    std::uint32_t bytesused;
    std::uint32_t flags;
    std::uint32_t field;
    struct {
        TimeField tv_sec;
        TimeField tv_usec;
    } timestamp;
    struct v4l2_timecode timecode;
    std::uint32_t sequence;
    std::uint32_t memory;
    union {
        std::uint32_t offset;
        unsigned long userptr;
        void* planes;
        std::int32_t fd;
    } m;
    std::uint32_t length;
    std::uint32_t reserved2;
    union {
        std::int32_t request_fd;
        std::uint32_t reserved;
    };
};

using BufferTime32 = BufferLayout<std::int32_t>;
using BufferTime64 = BufferLayout<std::int64_t>;

constexpr unsigned long kQueryBufTime32 = _IOWR('V', 9, BufferTime32);
constexpr unsigned long kQueryBufTime64 = _IOWR('V', 9, BufferTime64);
constexpr unsigned long kQueueBufTime32 = _IOWR('V', 15, BufferTime32);
constexpr unsigned long kQueueBufTime64 = _IOWR('V', 15, BufferTime64);
constexpr unsigned long kDequeueBufTime32 = _IOWR('V', 17, BufferTime32);
constexpr unsigned long kDequeueBufTime64 = _IOWR('V', 17, BufferTime64);

template <typename TimeField>
struct EventLayout {
    std::uint32_t type;
    union {
        struct v4l2_event_ctrl ctrl;
        std::uint8_t data[64];
    } u;
    std::uint32_t pending;
    std::uint32_t sequence;
    struct {
        TimeField tv_sec;
        TimeField tv_nsec;
    } timestamp;
    std::uint32_t id;
    std::uint32_t reserved[8];
};

using EventTime32 = EventLayout<std::int32_t>;
using EventTime64 = EventLayout<std::int64_t>;

constexpr unsigned long kDequeueEventTime32 = _IOR('V', 89, EventTime32);
constexpr unsigned long kDequeueEventTime64 = _IOR('V', 89, EventTime64);

static_assert(VIDIOC_DQEVENT == kDequeueEventTime32 || VIDIOC_DQEVENT == kDequeueEventTime64,
              "this machine's own struct v4l2_event must be one of the two layouts");
static_assert(sizeof(BufferTime32) != sizeof(BufferTime64),
              "the two layouts must have distinct request numbers");
static_assert(VIDIOC_QBUF == kQueueBufTime32 || VIDIOC_QBUF == kQueueBufTime64,
              "this machine's own struct v4l2_buffer must be one of the two layouts");
static_assert(VIDIOC_DQBUF == kDequeueBufTime32 || VIDIOC_DQBUF == kDequeueBufTime64,
              "this machine's own struct v4l2_buffer must be one of the two layouts");

}  // namespace video_device

#endif
