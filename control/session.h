#ifndef VV_CONTROL_SESSION_H
#define VV_CONTROL_SESSION_H

#include <functional>
#include <string>
#include <vector>

#include "control/operation.h"
#include "control/told_state.h"

namespace control {

// A frame handed to the bus (or, in a dry run, withheld from it).
struct SentFrame {
    std::string hex;    // "f2 00 31"
    std::string words;  // "zoom in, speed 3"
};

// What running one operation did.
struct Outcome {
    unsigned char status = 0;       // kStatusOk, or the transport's status of the failed transfer
    std::vector<SentFrame> frames;  // in order; after a failure the failed one is the last
    std::string failure;            // after a failure: its cause and remedy, as BusFailure says it
    bool ok() const { return status == 0; }
};

// Runs operations on the camera link, one at a time, and keeps what the module was told.
// It prints nothing and never ends the program. The camera link is one per process: use one
// Session at a time, from one thread. The bus device and address are the camera link's
// (busDevicePath, deviceAddress); set them before the first run.
class Session {
  public:
    // A dry run hands every frame to the observer and the outcome but sends none.
    explicit Session(bool dryRun = false);

    bool dryRun() const { return dryRun_; }
    const ToldState& told() const { return told_; }

    // Called with each frame as it goes out, before the transfer (lensctl's -v shows them so).
    void OnEachFrame(std::function<void(const SentFrame&)> observer);

    // The last frame handed to the bus, with its meaning ("f2 00 31  zoom in, speed 3"), or "".
    const std::string& LastFrame() const { return lastFrame_; }

    // Does an operation. A sleep sends nothing and returns at once: the caller waits.
    Outcome Run(const Operation& operation);

    // The drives as single steps (keys mode, a service): +1 zoom in or focus tele, -1 zoom out
    // or focus wide, 0 stop. Focus drives switch to manual focus first where not told so.
    Outcome DriveZoom(int direction);
    Outcome DriveFocus(int direction);
    // Stops a drive this program set moving (a lease ran out, the program is ending); sends
    // nothing for a drive not running.
    Outcome StopZoomIfDriving();
    Outcome StopFocusIfDriving();
    // The speed the next drive of each goes at; nothing is sent.
    void SetDriveSpeeds(unsigned zoomSpeed, unsigned focusSpeed);
    // One-push white balance: the one-push mode where not told so, then a push.
    Outcome PushWhiteBalance();
    // Mirror, flip and freeze turned to what they were not (off where unknown).
    Outcome ToggleMirror();
    Outcome ToggleFlip();
    Outcome ToggleFreeze();

  private:
    Outcome Do(const std::function<unsigned char(ToldState&)>& steps);

    bool dryRun_;
    ToldState told_;
    std::function<void(const SentFrame&)> observer_;
    std::string lastFrame_;
    Outcome* current_ = nullptr;
    friend bool OnSessionFrame(const unsigned char* frame, unsigned char length);
};

}  // namespace control

#endif
