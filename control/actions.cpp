/*
 * Runs operator actions while keeping in ToldState what the module was last told. A record changes
 * only after a send returns kStatusOk, so a failed send leaves the old record and the next Ensure
 * call tries again. Ensure functions skip the send when the record already matches, and actions
 * that depend on a mode chain their steps through InOrder. The camera link's own settings change
 * before the send and can therefore differ from ToldState after a failure.
 */
#include "control/actions.h"

#include "camera/camera_settings.h"
#include "camera/i2c_transport.h"
#include "camera/operations.h"

namespace control::actions {

namespace {

// The success status as a plain byte, to stand beside statuses in a conditional.
constexpr unsigned char kDone = kStatusOk;

unsigned char EnsureFocusMode(ToldState& told, unsigned char mode) {
    // An empty optional equals no mode, so the first call sends.
    return told.focusMode == mode ? kDone : SelectFocusMode(told, mode);
}

// A drive records its direction once the module has it, and its stop once that went out.
unsigned char Drive(int& told, int direction, unsigned char status) {
    // The command has already gone out, since callers pass its status as an argument; this only
    // records the result.
    if (status == kStatusOk) {
        told = direction;
    }
    return status;
}

}  // namespace

unsigned char InOrder(std::initializer_list<std::function<unsigned char()>> steps) {
    // Later steps are not called after a failure, and an empty list succeeds. All steps run before
    // the return, so lambdas may capture the caller's locals by reference.
    for (const auto& step : steps) {
        const unsigned char status = step();
        if (status != kStatusOk) {
            return status;
        }
    }
    return kStatusOk;
}

unsigned char Remember(std::optional<bool>& told, bool on, unsigned char (*send)(bool)) {
    const unsigned char status = send(on);
    if (status == kStatusOk) {
        told = on;
    }
    return status;
}

unsigned char Ensure(std::optional<bool>& told, unsigned char (*send)(bool)) {
    // Both false and a still empty record lead to a send; only a recorded true skips it.
    return told == true ? kDone : Remember(told, true, send);
}

unsigned char RememberValue(std::optional<unsigned>& told, unsigned value,
                            unsigned char (*send)(unsigned char)) {
    // The sent byte is narrowed but the record is not: 300 would go out as 44 and be recorded as
    // 300, so values must fit in a byte.
    const unsigned char status = send(static_cast<unsigned char>(value));
    if (status == kStatusOk) {
        told = value;
    }
    return status;
}

namespace {

// Records a mode in the camera link, sends it and, once the module has it, records it as told.
unsigned char SelectMode(std::optional<unsigned char>& told, unsigned char mode,
                         void (*record)(unsigned char), unsigned char (*send)()) {
    // Must come before send, which takes no argument and reads the stored mode. The mode must be
    // one from the list, because a mode past it sends nothing, returns kStatusOk and would still
    // be recorded.
    record(mode);
    const unsigned char status = send();
    if (status == kStatusOk) {
        told = mode;
    }
    return status;
}

}  // namespace

unsigned char SelectFocusMode(ToldState& told, unsigned char mode) {
    return SelectMode(told.focusMode, mode, SetFocusMode, SendFocusMode);
}

unsigned char SelectWhiteBalanceMode(ToldState& told, unsigned char mode) {
    return SelectMode(told.whiteBalanceMode, mode, SetWhiteBalanceMode, SendWhiteBalanceMode);
}

unsigned char EnsureWhiteBalanceMode(ToldState& told, unsigned char mode) {
    return told.whiteBalanceMode == mode ? kDone : SelectWhiteBalanceMode(told, mode);
}

unsigned char GoToZoomPosition(ToldState& told, unsigned position) {
    // Has to come first: the camera link's GoToZoomPosition sends only in this mode.
    SetZoomMode(kZoomPositioning);
    // If either position frame fails, the go-to command is not sent. The leading :: picks the
    // camera link's function over the one being defined here.
    const unsigned char status =
        InOrder({[&] { return SetZoomPosition(static_cast<int>(position)); }, ::GoToZoomPosition});
    if (status == kStatusOk) {
        told.zoomMode = kZoomPositioning;
        told.zoomPosition = position;
    }
    return status;
}

unsigned char ZoomDrive(ToldState& told, int direction) {
    if (direction == 0) {
        return Drive(told.zoomDrive, 0, ZoomStop());
    }
    // The drive buttons work in the continuous modes; changing the mode sends nothing.
    if (zoomMode == kZoomPositioning) {
        SetZoomMode(kZoomContinuous);
    }
    const unsigned char status =
        Drive(told.zoomDrive, direction, direction > 0 ? ZoomIn() : ZoomOut());
    if (status == kStatusOk) {
        told.zoomMode = kZoomContinuous;
        // The speed travels inside the drive command, so the module learns it only when a drive
        // starts.
        told.zoomSpeed = zoomSpeed;
    }
    return status;
}

unsigned char FocusDrive(ToldState& told, int direction) {
    if (direction == 0) {
        return Drive(told.focusDrive, 0, FocusStop());
    }
    // Driving needs manual focus, so a failed mode change keeps the drive from going out. A stop
    // skips this step and leaves the mode alone.
    const unsigned char status = InOrder(
        {[&] { return EnsureFocusMode(told, kFocusManual); },
         [&] {
             return Drive(told.focusDrive, direction, direction > 0 ? FocusTele() : FocusWide());
         }});
    if (status == kStatusOk) {
        told.focusSpeed = focusSpeed;
    }
    return status;
}

unsigned char PushWhiteBalanceOnce(ToldState& told) {
    // The mode frame goes out only if one-push is not yet recorded, so a repeated push sends just
    // the push command.
    return InOrder(
        {[&] { return EnsureWhiteBalanceMode(told, kWhiteBalanceOnePush); }, PushWhiteBalance});
}

}  // namespace control::actions
