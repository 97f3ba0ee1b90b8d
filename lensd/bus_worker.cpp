/*
 * Runs scripts on the camera one at a time, on a single thread that owns the session. Submit,
 * Cancel and StopDrives only change the queue or set a flag under mutex_ and wake that thread; Run
 * takes the jobs in order and RunScript works through their lines. mutex_ guards the queue, the
 * running client, the cancel reason and told_. It is released during camera commands and done
 * callbacks, so callers do not wait for the camera and a callback may submit or cancel.
 */
#include "bus_worker.h"

#include <chrono>

namespace {
// cancelRunning_ keeps a bare pointer to the reason, so it must outlive the call that sets it.
constexpr const char* kReplaced = "replaced by a newer script from the same client";
constexpr const char* kCancelled = "cancelled";
}  // namespace

// The thread starts here, so thread_ must be declared after the members Run uses.
BusWorker::BusWorker() : thread_([this] { Run(); }) {}

BusWorker::~BusWorker() { Stop(); }

void BusWorker::Stop() {
    {
        // Set under the lock, or Run could find it false, miss the notify and wait on.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Lets Stop run twice, once by hand and again from the destructor.
    if (thread_.joinable()) {
        thread_.join();
    }
    jobs_.clear();
}

// Needs mutex_ held. Queued jobs are handed back so the caller can answer them after unlocking;
// the running one is only flagged, for RunScript to notice between lines or in a sleep. Jobs
// without a client are left alone.
std::vector<BusWorker::Job> BusWorker::CancelLocked(const std::string& client, const char* why) {
    std::vector<Job> taken;
    if (client.empty()) {
        return taken;
    }
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->client == client) {
            taken.push_back(std::move(*it));
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    if (runningClient_ == client) {
        cancelRunning_ = why;
    }
    return taken;
}

void BusWorker::AnswerCancelled(std::vector<Job> jobs, const char* why) {
    for (Job& job : jobs) {
        CommandResult result;
        result.ok = false;
        result.cancelled = why;
        job.done(std::move(result));
    }
}

void BusWorker::Submit(std::vector<control::ScriptLine> script, const std::string& client, Done done) {
    std::vector<Job> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Comes before the push, so the new script is not taken along with the old ones.
        replaced = CancelLocked(client, kReplaced);
        jobs_.push_back(Job{std::move(script), std::move(done), client});
    }
    wake_.notify_all();
    AnswerCancelled(std::move(replaced), kReplaced);
}

std::size_t BusWorker::Cancel(const std::string& client) {
    std::vector<Job> cancelled;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled = CancelLocked(client, kCancelled);
        running = !client.empty() && runningClient_ == client;
    }
    wake_.notify_all();
    // Two queued and one running give 3. The running one gets its answer from Run, not here.
    const std::size_t count = cancelled.size() + (running ? 1 : 0);
    AnswerCancelled(std::move(cancelled), kCancelled);
    return count;
}

void BusWorker::StopDrives(bool zoom, bool focus, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A job without lines: Run makes the stops when its turn comes.
        jobs_.push_back(Job{{}, std::move(done), "", zoom, focus});
    }
    wake_.notify_all();
}

control::ToldState BusWorker::Told() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_;
}

void BusWorker::Run() {
    control::Session session;  // made on this thread: the camera link is used from here only
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
            break;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        runningClient_ = job.client;
        // Drops a reason left by the job before, which would cut this one at its first line.
        cancelRunning_ = nullptr;
        CommandResult result = RunScript(session, job.script, lock);
        // Cleared while the lock is still held, so a later cancel finds no script running.
        runningClient_.clear();
        lock.unlock();
        // A script cut short stops what it set moving; nobody holds that drive any more.
        const bool cut = !result.cancelled.empty();
        const bool stopZoom = job.stopZoom || (cut && result.startedZoomDrive);
        const bool stopFocus = job.stopFocus || (cut && result.startedFocusDrive);
        if (cut) {
            result.startedZoomDrive = result.startedFocusDrive = false;
        }
        for (auto [wanted, stop] : {std::pair{stopZoom, &control::Session::StopZoomIfDriving},
                                    std::pair{stopFocus, &control::Session::StopFocusIfDriving}}) {
            if (wanted) {
                const control::Outcome outcome = (session.*stop)();
                result.frames.insert(result.frames.end(), outcome.frames.begin(), outcome.frames.end());
                result.ok = result.ok && outcome.ok();
            }
        }
        // told_ takes in the stops before done is called, so a callback that asks Told sees them.
        lock.lock();
        told_ = session.told();
        lock.unlock();
        job.done(std::move(result));
        lock.lock();
    }
    // Whatever this service set moving stops with it.
    lock.unlock();
    session.StopZoomIfDriving();
    session.StopFocusIfDriving();
}

CommandResult BusWorker::RunScript(control::Session& session,
                                   const std::vector<control::ScriptLine>& script,
                                   std::unique_lock<std::mutex>& lock) {
    CommandResult result;
    // Called with the lock held. When the service stops, the script ends without being marked
    // cancelled, and Run stops the drives on its way out.
    const auto cut = [this, &result] {
        if (cancelRunning_ != nullptr) {
            result.ok = false;
            result.cancelled = cancelRunning_;
        }
        return stopping_ || cancelRunning_ != nullptr;
    };
    for (const control::ScriptLine& line : script) {
        if (cut()) {
            break;
        }
        if (line.operation.sleepSeconds) {
            // A sleep waits here, and ends at once when the service stops or the script is cut.
            const auto wait = std::chrono::duration<double>(*line.operation.sleepSeconds);
            // Wakes meant for other clients do not end the sleep: the predicate is tested again
            // and the rest is waited out.
            if (wake_.wait_for(lock, wait, cut)) {
                break;
            }
            continue;
        }
        lock.unlock();
        const control::ToldState before = session.told();
        const control::Outcome outcome = session.Run(line.operation);
        lock.lock();
        told_ = session.told();
        // Only a change counts: 0 to 2 sets the flag, 2 to 0 clears it, and a line that leaves the
        // drive alone keeps it.
        if (told_.zoomDrive != before.zoomDrive) {
            result.startedZoomDrive = told_.zoomDrive != 0;
        }
        if (told_.focusDrive != before.focusDrive) {
            result.startedFocusDrive = told_.focusDrive != 0;
        }
        result.frames.insert(result.frames.end(), outcome.frames.begin(), outcome.frames.end());
        if (!outcome.ok()) {
            result.ok = false;
            result.failedLine = line.number;
            result.failedText = line.operation.text;
            result.failure = outcome.failure;
            break;
        }
    }
    return result;
}
