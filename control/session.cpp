/*
 * Runs operations on the camera link and records each frame they produce. Every sending method
 * goes through Do, which installs OnSessionFrame as the link's hook, runs the steps on told_ and
 * puts the earlier hook back. The hook finds its session through the file's running pointer and
 * fills the Outcome that Do is building.
 */
#include "control/session.h"

#include "camera/camera_settings.h"
#include "camera/frame_words.h"
#include "camera/i2c_transport.h"
#include "camera/operations.h"
#include "control/actions.h"
#include "control/bus_failure.h"

namespace control {

namespace {

// The session whose step is on the bus now: the camera link's frame hook has no context.
Session* running = nullptr;

}  // namespace

// Needs running to be set, which Do sees to before it installs this hook. The observer and
// lastFrame_ use sent before it is moved into the outcome. Returning false holds the frame back,
// so a dry run still records it.
bool OnSessionFrame(const unsigned char* frame, unsigned char length) {
    Session& s = *running;
    SentFrame sent{FrameHex(frame, length), FrameMeaning(frame, length)};
    s.lastFrame_ = sent.hex + "  " + sent.words;
    if (s.observer_) {
        s.observer_(sent);
    }
    if (s.current_ != nullptr) {
        s.current_->frames.push_back(std::move(sent));
    }
    return !s.dryRun_;
}

Session::Session(bool dryRun) : dryRun_(dryRun) { LoadStartSettings(); }

void Session::OnEachFrame(std::function<void(const SentFrame&)> observer) {
    observer_ = std::move(observer);
}

Outcome Session::Do(const std::function<unsigned char(ToldState&)>& steps) {
    Outcome outcome;
    Session* before = running;
    const FrameHook hookBefore = beforeEachWrite;
    running = this;
    current_ = &outcome;
    beforeEachWrite = OnSessionFrame;
    outcome.status = steps(told_);
    if (!outcome.ok()) {
        // Worded at once, while lastTransportErrno still belongs to this failure.
        outcome.failure = BusFailure(outcome.status, lastTransportErrno);
    }
    beforeEachWrite = hookBefore;
    // outcome is a local, so the pointer must not outlive this call.
    current_ = nullptr;
    running = before;
    return outcome;
}

Outcome Session::Run(const Operation& operation) {
    if (operation.sleepSeconds) {
        return Outcome{};
    }
    return Do(operation.perform);
}

Outcome Session::DriveZoom(int direction) {
    return Do([direction](ToldState& s) { return actions::ZoomDrive(s, direction); });
}

Outcome Session::DriveFocus(int direction) {
    return Do([direction](ToldState& s) { return actions::FocusDrive(s, direction); });
}

Outcome Session::StopZoomIfDriving() { return told_.zoomDrive == 0 ? Outcome{} : DriveZoom(0); }

Outcome Session::StopFocusIfDriving() { return told_.focusDrive == 0 ? Outcome{} : DriveFocus(0); }

// Bypasses Do, so told_ does not change. The casts keep only the low eight bits: pass speeds
// already in range.
void Session::SetDriveSpeeds(unsigned zoom, unsigned focus) {
    SetZoomSpeed(static_cast<unsigned char>(zoom));
    SetFocusSpeed(static_cast<unsigned char>(focus));
}

Outcome Session::PushWhiteBalance() { return Do(actions::PushWhiteBalanceOnce); }

namespace {

// An unknown setting counts as off, so the first toggle sends on; told on sends off.
unsigned char Toggle(std::optional<bool>& told, unsigned char (*send)(bool)) {
    return actions::Remember(told, !told.value_or(false), send);
}

}  // namespace

Outcome Session::ToggleMirror() {
    return Do([](ToldState& s) { return Toggle(s.mirror, SetMirror); });
}

Outcome Session::ToggleFlip() {
    return Do([](ToldState& s) { return Toggle(s.flip, SetFlip); });
}

Outcome Session::ToggleFreeze() {
    return Do([](ToldState& s) { return Toggle(s.freeze, SetFreeze); });
}

}  // namespace control
