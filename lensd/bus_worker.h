#ifndef VV_LENSD_BUS_WORKER_H
#define VV_LENSD_BUS_WORKER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/parser.h"
#include "control/session.h"
#include "control/told_state.h"

// What a script did on the bus: the frames sent, and where and why it stopped if it failed.
struct CommandResult {
    bool ok = true;
    std::vector<control::SentFrame> frames;
    unsigned failedLine = 0;
    std::string failedText;
    std::string failure;  // cause and remedy
    // The drives this script set moving and left running, which its client now holds.
    bool startedZoomDrive = false;
    bool startedFocusDrive = false;
};

// The one thread that owns the camera link: every client's scripts are run here, one after
// another, through the operator language, and what the module was told is kept here.
class BusWorker {
  public:
    using Done = std::function<void(CommandResult)>;

    BusWorker();
    ~BusWorker();
    BusWorker(const BusWorker&) = delete;
    BusWorker& operator=(const BusWorker&) = delete;

    // Runs a parsed script after those already queued; done is called on the bus thread.
    // Ends the bus thread after the script it runs; queued scripts are dropped unanswered.
    void Stop();
    void Submit(std::vector<control::ScriptLine> script, Done done);
    // Sends the stop frame of each drive named that is still running, after the queued scripts.
    void StopDrives(bool zoom, bool focus, Done done);
    control::ToldState Told() const;

  private:
    struct Job {
        std::vector<control::ScriptLine> script;
        Done done;
        bool stopZoom = false;
        bool stopFocus = false;
    };
    void Run();
    CommandResult RunScript(control::Session& session, const std::vector<control::ScriptLine>& script,
                            std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    control::ToldState told_;
    std::thread thread_;
};

#endif
