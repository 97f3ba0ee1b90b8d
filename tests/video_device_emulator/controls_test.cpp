// The camera module's functions as the emulated camera's V4L2 controls: a control set through
// V4L2 reaches the module as the bus command does, a command sent over the bus (or from another
// process) shows in the control and raises its event, and the errors are a driver's. The test's
// state file comes from CAMERA_MODULE_STATE.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/environment.h"
#include "tools/camera_module/shared_module.h"

namespace {

using camera_module::ModuleState;

constexpr const char* kDevice = "/dev/video0";
// Long enough for the emulator's look at changes made elsewhere, on a loaded machine.
constexpr int kEventWaitMs = 2000;

class EmulatedCameraControls : public testing::Test {
  protected:
    // The module at power-on, whatever an earlier run left; once, since the emulator in this
    // process keeps the file it mapped first.
    static void SetUpTestSuite() {
        std::remove(EnvironmentValue(camera_module::kStateFileVariable).c_str());
    }

    void SetUp() override {
        const std::string path = EnvironmentValue(camera_module::kStateFileVariable);
        ASSERT_FALSE(path.empty()) << "the test needs a state file of its own";
        module_ = std::make_unique<camera_module::SharedModule>(path);
        ASSERT_TRUE(module_->IsShared()) << "the state file could not be shared";
        fd_ = open(kDevice, O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0) << "the emulated camera did not open";
    }
    void TearDown() override {
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    // The request's errno, or 0.
    int Request(unsigned long request, void* arg) {
        return ioctl(fd_, request, arg) == 0 ? 0 : errno;
    }
    int Set(std::uint32_t id, std::int32_t value, std::int32_t* given = nullptr) {
        v4l2_control c = {id, value};
        const int error = Request(VIDIOC_S_CTRL, &c);
        if (given != nullptr) {
            *given = c.value;
        }
        return error;
    }
    std::int32_t Get(std::uint32_t id) {
        v4l2_control c = {id, -1};
        EXPECT_EQ(Request(VIDIOC_G_CTRL, &c), 0) << "G_CTRL of 0x" << std::hex << id;
        return c.value;
    }
    void Bus(std::uint8_t command, std::uint8_t data) {
        const std::uint8_t frame[] = {0xF2, command, data};
        ASSERT_TRUE(module_->Apply(frame, sizeof frame));
    }

    std::unique_ptr<camera_module::SharedModule> module_;
    int fd_ = -1;
};

struct Row {
    const char* what;
    std::uint32_t id;
    std::int32_t value;
    std::function<bool(const ModuleState&)> told;  // the module's state after the set
};

TEST_F(EmulatedCameraControls, EachControlTellsTheModuleWhatTheBusCommandWould) {
    using camera_module::FocusMode;
    using camera_module::WhiteBalanceMode;
    const Row rows[] = {
        {"mirror", V4L2_CID_HFLIP, 1, [](const ModuleState& s) { return s.mirror; }},
        {"flip", V4L2_CID_VFLIP, 1, [](const ModuleState& s) { return s.flip; }},
        {"manual white balance", V4L2_CID_AUTO_WHITE_BALANCE, 0,
         [](const ModuleState& s) { return s.whiteBalanceMode == WhiteBalanceMode::kManual; }},
        {"red gain", V4L2_CID_RED_BALANCE, 20,
         [](const ModuleState& s) { return s.redGain == 20; }},
        {"blue gain", V4L2_CID_BLUE_BALANCE, 3,
         [](const ModuleState& s) { return s.blueGain == 3; }},
        {"manual exposure", V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL,
         [](const ModuleState& s) { return s.manualExposure; }},
        {"exposure gain", V4L2_CID_GAIN, 40,
         [](const ModuleState& s) { return s.exposureGain == 40; }},
        {"iris", V4L2_CID_IRIS_ABSOLUTE, 13, [](const ModuleState& s) { return s.iris == 13; }},
        {"aperture gain", V4L2_CID_SHARPNESS, 3,
         [](const ModuleState& s) { return s.apertureGain == 3; }},
        {"wide dynamic range", V4L2_CID_WIDE_DYNAMIC_RANGE, 1,
         [](const ModuleState& s) { return s.wdrOn; }},
        {"stabilizer", V4L2_CID_IMAGE_STABILIZATION, 1,
         [](const ModuleState& s) { return s.stabilizerOn; }},
        {"manual focus", V4L2_CID_FOCUS_AUTO, 0,
         [](const ModuleState& s) { return s.focusMode == FocusMode::kManual; }},
        {"zoom to a position", V4L2_CID_ZOOM_ABSOLUTE, 0x2000,
         [](const ModuleState& s) {
             return s.zoomGoToPosition == 0x2000 && s.zoom.direction == 1;
         }},
        {"zoom in at speed 2", V4L2_CID_ZOOM_CONTINUOUS, 3,
         [](const ModuleState& s) { return s.zoom.direction == 1 && s.zoom.speed == 2; }},
        {"zoom stop", V4L2_CID_ZOOM_CONTINUOUS, 0,
         [](const ModuleState& s) { return s.zoom.direction == 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(Set(row.id, row.value), 0) << "S_CTRL was refused";
        EXPECT_TRUE(row.told(module_->Read())) << "the module was not told";
        v4l2_queryctrl query{};
        query.id = row.id;
        ASSERT_EQ(Request(VIDIOC_QUERYCTRL, &query), 0);
        if ((query.flags & V4L2_CTRL_FLAG_VOLATILE) == 0) {
            EXPECT_EQ(Get(row.id), row.value) << "G_CTRL does not give what was set";
        }
    }
    // The other way: what the bus tells the module shows in the controls.
    Bus(0x30, 0x00);
    Bus(0x10, 0x00);
    EXPECT_EQ(Get(V4L2_CID_HFLIP), 0) << "the bus's mirror off does not show";
    EXPECT_EQ(Get(V4L2_CID_AUTO_WHITE_BALANCE), 1)
        << "the bus's automatic white balance does not show";
    // The focus lens's place is only reported: auto focus keeps it sharp for the zoom.
    Bus(0x04, 0xFF);
    EXPECT_EQ(Get(V4L2_CID_FOCUS_ABSOLUTE),
              camera_module::SharpFocus(module_->View().state.zoomPosition));
}

TEST_F(EmulatedCameraControls, RefusesAndFitsValuesAsADriverDoes) {
    Bus(0x30, 0x00);
    Bus(0x31, 0x00);
    std::int32_t given = 0;
    EXPECT_EQ(Set(V4L2_CID_BRIGHTNESS, 1), EINVAL) << "a control the camera lacks was taken";
    EXPECT_EQ(Set(V4L2_CID_FOCUS_ABSOLUTE, 100), EACCES) << "the read-only focus place was set";
    v4l2_control button = {V4L2_CID_DO_WHITE_BALANCE, 0};
    EXPECT_EQ(Request(VIDIOC_G_CTRL, &button), EACCES) << "a button was read";
    EXPECT_EQ(Set(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY), ERANGE)
        << "a menu entry the camera lacks was taken";
    EXPECT_EQ(Set(V4L2_CID_RED_BALANCE, 99, &given), 0);
    EXPECT_EQ(given, 20) << "a value above the range was not clamped";
    EXPECT_EQ(module_->Read().redGain, 20);

    // A list is taken whole or not at all: G and S say none was touched, TRY where it stopped.
    v4l2_ext_control items[2] = {};
    items[0].id = V4L2_CID_HFLIP;
    items[0].value = 1;
    items[1].id = V4L2_CID_FOCUS_ABSOLUTE;
    v4l2_ext_controls list{};
    list.which = V4L2_CTRL_WHICH_CUR_VAL;
    list.count = 2;
    list.controls = items;
    EXPECT_EQ(Request(VIDIOC_S_EXT_CTRLS, &list), EACCES);
    EXPECT_EQ(list.error_idx, 2u);
    EXPECT_FALSE(module_->Read().mirror) << "half of a refused list was applied";
    EXPECT_EQ(Request(VIDIOC_TRY_EXT_CTRLS, &list), EACCES);
    EXPECT_EQ(list.error_idx, 1u);
    // A class names which controls a list may hold.
    items[1].id = V4L2_CID_VFLIP;
    list.which = V4L2_CTRL_CLASS_CAMERA;
    EXPECT_EQ(Request(VIDIOC_S_EXT_CTRLS, &list), EINVAL);
    list.which = V4L2_CTRL_CLASS_USER;
    ASSERT_EQ(Request(VIDIOC_S_EXT_CTRLS, &list), 0);
    EXPECT_TRUE(module_->Read().mirror && !module_->Read().flip);
    list.which = V4L2_CTRL_WHICH_DEF_VAL;
    ASSERT_EQ(Request(VIDIOC_G_EXT_CTRLS, &list), 0);
    EXPECT_EQ(items[0].value, 0) << "the default is not the module's at power-on";
}

TEST_F(EmulatedCameraControls, AChangeMadeElsewhereRaisesAnEventThatPollAndSelectReport) {
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_CTRL;
    sub.id = V4L2_CID_HFLIP;
    sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    Bus(0x30, 0x00);
    ASSERT_EQ(Request(VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
    // An ordinary descriptor beside the camera's in the same wait, that never gets ready.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    auto polled = [&](int timeoutMs) {
        pollfd fds[2] = {{fd_, POLLPRI, 0}, {pipeFds[0], POLLIN | POLLPRI, 0}};
        const int n = poll(fds, 2, timeoutMs);
        EXPECT_EQ(fds[1].revents, 0) << "the pipe was reported ready";
        return n == 1 && fds[0].revents == POLLPRI;
    };
    auto selected = [&](int timeoutMs) {
        fd_set read, except;
        FD_ZERO(&read);
        FD_ZERO(&except);
        FD_SET(pipeFds[0], &read);
        FD_SET(fd_, &except);
        timeval t = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        const int n = select(std::max(fd_, pipeFds[0]) + 1, &read, nullptr, &except, &t);
        EXPECT_FALSE(FD_ISSET(pipeFds[0], &read)) << "the pipe was reported ready";
        return n == 1 && FD_ISSET(fd_, &except);
    };
    auto take = [&](std::int32_t* value) {
        v4l2_event event{};
        const int error = Request(VIDIOC_DQEVENT, &event);
        if (error == 0) {
            EXPECT_EQ(event.type, static_cast<std::uint32_t>(V4L2_EVENT_CTRL));
            EXPECT_EQ(event.id, static_cast<std::uint32_t>(V4L2_CID_HFLIP));
            *value = event.u.ctrl.value;
        }
        return error;
    };

    std::int32_t value = -1;
    EXPECT_TRUE(polled(0) && selected(0)) << "the initial event was not reported";
    ASSERT_EQ(take(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(take(&value), ENOENT) << "an event was left after the only one";
    EXPECT_FALSE(polled(0) || selected(0)) << "readiness was reported with no event";

    // The bus, as another process's panel would send it: found within the wait.
    Bus(0x30, 0x01);
    EXPECT_TRUE(polled(kEventWaitMs)) << "poll() did not report the bus's mirror";
    EXPECT_TRUE(selected(0)) << "select() did not report the bus's mirror";
    ASSERT_EQ(take(&value), 0);
    EXPECT_EQ(value, 1);

    // The descriptor's own change is not echoed back to it, unless asked.
    ASSERT_EQ(Set(V4L2_CID_HFLIP, 0), 0);
    EXPECT_FALSE(polled(100)) << "the setter heard of its own change";
    sub.flags = V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK;
    ASSERT_EQ(Request(VIDIOC_UNSUBSCRIBE_EVENT, &sub), 0);
    ASSERT_EQ(Request(VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
    ASSERT_EQ(Set(V4L2_CID_HFLIP, 1), 0);
    EXPECT_TRUE(selected(kEventWaitMs)) << "the change asked to be echoed was not";
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
