#include "bus_worker.h"

#include <chrono>

BusWorker::BusWorker() : thread_([this] { Run(); }) {}

BusWorker::~BusWorker() { Stop(); }

void BusWorker::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    jobs_.clear();
}

void BusWorker::Submit(std::vector<control::ScriptLine> script, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(Job{std::move(script), std::move(done)});
    }
    wake_.notify_all();
}

void BusWorker::StopDrives(bool zoom, bool focus, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(Job{{}, std::move(done), zoom, focus});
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
        CommandResult result = RunScript(session, job.script, lock);
        lock.unlock();
        for (auto [wanted, stop] : {std::pair{job.stopZoom, &control::Session::StopZoomIfDriving},
                                    std::pair{job.stopFocus, &control::Session::StopFocusIfDriving}}) {
            if (wanted) {
                const control::Outcome outcome = (session.*stop)();
                result.frames.insert(result.frames.end(), outcome.frames.begin(), outcome.frames.end());
                result.ok = result.ok && outcome.ok();
            }
        }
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
    for (const control::ScriptLine& line : script) {
        if (line.operation.sleepSeconds) {
            // A sleep waits here, and ends at once when the service stops.
            const auto wait = std::chrono::duration<double>(*line.operation.sleepSeconds);
            if (wake_.wait_for(lock, wait, [this] { return stopping_; })) {
                break;
            }
            continue;
        }
        lock.unlock();
        const control::ToldState before = session.told();
        const control::Outcome outcome = session.Run(line.operation);
        lock.lock();
        told_ = session.told();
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
