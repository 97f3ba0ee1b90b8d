#ifndef VV_LENSD_BUS_WORKER_H
#define VV_LENSD_BUS_WORKER_H

#include <condition_variable>
#include <cstddef>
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
    std::string failure;    // cause and remedy
    std::string cancelled;  // why the script was cut short (then the drives it started stop)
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

    // Ends the bus thread after the script it runs; queued scripts are dropped unanswered.
    void Stop();
    // Runs a parsed script after those already queued; done is called once it has run (on the
    // bus thread) or was cut short. A client's newer script replaces its queued or running
    // one ("" names no client: nothing is replaced).
    void Submit(std::vector<control::ScriptLine> script, const std::string& client, Done done);
    // Cancels the client's queued and running scripts; answers how many.
    std::size_t Cancel(const std::string& client);
    // Sends the stop frame of each drive named that is still running, after the queued scripts.
    void StopDrives(bool zoom, bool focus, Done done);
    control::ToldState Told() const;

  private:
    struct Job {
        std::vector<control::ScriptLine> script;
        Done done;
        std::string client;
        bool stopZoom = false;
        bool stopFocus = false;
    };
    void Run();
    CommandResult RunScript(control::Session& session, const std::vector<control::ScriptLine>& script,
                            std::unique_lock<std::mutex>& lock);
    // Takes the client's queued jobs out and marks its running one; their answers follow.
    std::vector<Job> CancelLocked(const std::string& client, const char* why);
    static void AnswerCancelled(std::vector<Job> jobs, const char* why);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::string runningClient_;
    const char* cancelRunning_ = nullptr;  // why the running script is to end, or none
    control::ToldState told_;
    std::thread thread_;
};

#endif
