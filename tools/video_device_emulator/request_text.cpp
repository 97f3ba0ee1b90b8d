/*
 * Turns an ioctl and its outcome into one line of log text. RequestText takes the name from a
 * table, then adds either the error's name or a few values read from the structure behind arg. The
 * request code alone decides how arg is cast, so the two must belong together, and the values are
 * the answer only once the request has been carried out.
 */
#include "tools/video_device_emulator/request_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/video_device_emulator/buffer_abi.h"

namespace video_device {

namespace {

struct KnownRequest {
    unsigned long request;
    const char* name;
};

// An ioctl code includes the size of its argument, so the buffer and event requests have one code
// for each width of the time fields. Both rows carry the same name.
constexpr KnownRequest kRequestNames[] = {
    {kQueryBufTime32, "QUERYBUF"},
    {kQueryBufTime64, "QUERYBUF"},
    {kQueueBufTime32, "QBUF"},
    {kQueueBufTime64, "QBUF"},
    {kDequeueBufTime32, "DQBUF"},
    {kDequeueBufTime64, "DQBUF"},
    {VIDIOC_QUERYCAP, "QUERYCAP"},
    {VIDIOC_ENUM_FMT, "ENUM_FMT"},
    {VIDIOC_G_FMT, "G_FMT"},
    {VIDIOC_S_FMT, "S_FMT"},
    {VIDIOC_TRY_FMT, "TRY_FMT"},
    {VIDIOC_ENUM_FRAMESIZES, "ENUM_FRAMESIZES"},
    {VIDIOC_ENUM_FRAMEINTERVALS, "ENUM_FRAMEINTERVALS"},
    {VIDIOC_G_PARM, "G_PARM"},
    {VIDIOC_S_PARM, "S_PARM"},
    {VIDIOC_ENUMINPUT, "ENUMINPUT"},
    {VIDIOC_G_INPUT, "G_INPUT"},
    {VIDIOC_S_INPUT, "S_INPUT"},
    {VIDIOC_G_PRIORITY, "G_PRIORITY"},
    {VIDIOC_S_PRIORITY, "S_PRIORITY"},
    {VIDIOC_REQBUFS, "REQBUFS"},
    {VIDIOC_STREAMON, "STREAMON"},
    {VIDIOC_STREAMOFF, "STREAMOFF"},
    {VIDIOC_QUERYCTRL, "QUERYCTRL"},
    {VIDIOC_QUERY_EXT_CTRL, "QUERY_EXT_CTRL"},
    {VIDIOC_QUERYMENU, "QUERYMENU"},
    {VIDIOC_G_CTRL, "G_CTRL"},
    {VIDIOC_S_CTRL, "S_CTRL"},
    {VIDIOC_G_EXT_CTRLS, "G_EXT_CTRLS"},
    {VIDIOC_S_EXT_CTRLS, "S_EXT_CTRLS"},
    {VIDIOC_TRY_EXT_CTRLS, "TRY_EXT_CTRLS"},
    {VIDIOC_CREATE_BUFS, "CREATE_BUFS"},
    {VIDIOC_SUBSCRIBE_EVENT, "SUBSCRIBE_EVENT"},
    {VIDIOC_UNSUBSCRIBE_EVENT, "UNSUBSCRIBE_EVENT"},
    {kDequeueEventTime32, "DQEVENT"},
    {kDequeueEventTime64, "DQEVENT"},
    {VIDIOC_LOG_STATUS, "LOG_STATUS"},
};

std::string Name(unsigned long request) {
    if (const char* name = RequestName(request)) {
        return name;
    }
    // The longest text is 16 characters of prefix and 16 hex digits, which fits with its
    // terminator.
    char number[48];
    std::snprintf(number, sizeof number, "unknown ioctl 0x%lx", request);
    return number;
}

std::string FourCc(std::uint32_t code) {
    // The first letter is in the lowest byte: 0x56595559 reads as YUYV.
    return {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
            static_cast<char>((code >> 16) & 0xFF), static_cast<char>((code >> 24) & 0xFF)};
}

// Layout must match the request code, because in a V4L2 buffer the sequence comes after the
// timestamp, whose width differs between the two.
template <typename Layout>
std::string Dequeued(const void* arg) {
    const Layout* b = static_cast<const Layout*>(arg);
    char text[64];
    std::snprintf(text, sizeof text, " buffer %u, frame %u", b->index, b->sequence);
    return text;
}

}  // namespace

const char* RequestName(unsigned long request) {
    for (const KnownRequest& known : kRequestNames) {
        if (known.request == request) {
            return known.name;
        }
    }
    return nullptr;
}

std::string RequestText(unsigned long request, const void* arg, const v4l2_pix_format& asked,
                        int result) {
    // A failed request is reported without reading arg. The sign is turned because errno names go
    // with positive numbers: -EINVAL on S_FMT gives "S_FMT: EINVAL".
    if (result < 0) {
        return Name(request) + ": " + strerrorname_np(-result);
    }
    char detail[96] = "";
    switch (request) {
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT:
        case VIDIOC_G_FMT: {
            const v4l2_pix_format& pix = static_cast<const v4l2_format*>(arg)->fmt.pix;
            // Length of the "asked" part, where the next snprintf goes on writing. G_FMT asks for
            // nothing and starts at 0. Even with ten-digit sizes both parts come to 66 characters,
            // so the remaining size stays positive.
            const int used =
                request == VIDIOC_G_FMT
                    ? 0
                    : std::snprintf(detail, sizeof detail, " asked %s %ux%u, gave",
                                    FourCc(asked.pixelformat).c_str(), asked.width, asked.height);
            std::snprintf(detail + used, sizeof detail - used, " %s %ux%u",
                          FourCc(pix.pixelformat).c_str(), pix.width, pix.height);
            break;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            const v4l2_fract& t =
                static_cast<const v4l2_streamparm*>(arg)->parm.capture.timeperframe;
            std::snprintf(detail, sizeof detail, " %u/%u s per frame", t.numerator, t.denominator);
            break;
        }
        case VIDIOC_REQBUFS:
            std::snprintf(detail, sizeof detail, " %u buffers",
                          static_cast<const v4l2_requestbuffers*>(arg)->count);
            break;
        case kDequeueBufTime32:
            return Name(request) + ": ok" + Dequeued<BufferTime32>(arg);
        case kDequeueBufTime64:
            return Name(request) + ": ok" + Dequeued<BufferTime64>(arg);
        default:
            break;
    }
    // Requests without a case leave detail empty and read just "STREAMON: ok".
    return Name(request) + ": ok" + detail;
}

}  // namespace video_device
