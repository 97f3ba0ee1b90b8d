// Both emulators preloaded into one process, as in lensd: one thread streams from the camera
// while another sends frames on the bus as the camera link does (open, select, write, close). Each emulator
// checks descriptors through calls the other one answers, so a lock held across such a call
// deadlocks the two; the test hangs (and CTest's timeout fails it) if that comes back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

constexpr auto kRunFor = std::chrono::seconds(3);

TEST(BothEmulators, StreamAndBusInOneProcessNeverWaitOnEachOther) {
    const int camera = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(camera, 0) << "the emulated camera did not open";
    v4l2_requestbuffers request = {};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ioctl(camera, VIDIOC_REQBUFS, &request), 0);
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer = {};
        buffer.type = request.type;
        buffer.memory = request.memory;
        buffer.index = i;
        ASSERT_EQ(ioctl(camera, VIDIOC_QBUF, &buffer), 0);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(camera, VIDIOC_STREAMON, &type), 0);

    std::atomic<bool> done{false};
    std::atomic<unsigned> frames{0};
    std::thread streamer([&] {
        while (!done.load()) {
            pollfd ready = {camera, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            v4l2_buffer buffer = {};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (ioctl(camera, VIDIOC_DQBUF, &buffer) == 0) {
                ++frames;
                ioctl(camera, VIDIOC_QBUF, &buffer);
            }
        }
    });

    const unsigned char mirrorOff[] = {0xf2, 0x30, 0x00};
    unsigned commands = 0;
    const auto end = std::chrono::steady_clock::now() + kRunFor;
    while (std::chrono::steady_clock::now() < end) {
        const int bus = open("/dev/i2c-1", O_RDWR);
        if (bus < 0) {
            ADD_FAILURE() << "the emulated bus did not open";
            break;
        }
        if (ioctl(bus, I2C_SLAVE, 30) == 0 &&
            write(bus, mirrorOff, sizeof mirrorOff) == static_cast<ssize_t>(sizeof mirrorOff)) {
            ++commands;
        }
        close(bus);
    }
    done.store(true);
    streamer.join();

    EXPECT_GT(frames.load(), 0u) << "no frame came while the bus was busy";
    EXPECT_GT(commands, 0u);
    ioctl(camera, VIDIOC_STREAMOFF, &type);
    close(camera);
}

}  // namespace
