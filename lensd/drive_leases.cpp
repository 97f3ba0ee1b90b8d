/*
 * Keeps a table of which holder has which drives running and until when, and asks the bus worker
 * to stop those whose time is up. Hold and Renew set the end times, Release ends a lease early,
 * and the thread in Run sleeps until the earliest end. mutex_ guards the table and is let go
 * before the bus is called.
 */
#include "drive_leases.h"

#include <algorithm>
#include <vector>

// The thread starts here and uses the mutex and the table at once, so thread_ has to stay the last
// member declared.
DriveLeases::DriveLeases(BusWorker& bus, std::chrono::milliseconds length)
    : bus_(bus), length_(length), thread_([this] { Run(); }) {}

DriveLeases::~DriveLeases() { Stop(); }

void DriveLeases::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool DriveLeases::Take(const std::string& holder, const CommandResult& result) {
    return Take(holder, result, length_);
}

bool DriveLeases::Take(const std::string& holder, const CommandResult& result,
                       std::chrono::milliseconds length) {
    if (!result.startedZoomDrive && !result.startedFocusDrive) {
        return false;
    }
    Hold(holder, result.startedZoomDrive, result.startedFocusDrive, length);
    return true;
}

void DriveLeases::Hold(const std::string& holder, bool zoom, bool focus, std::chrono::milliseconds length) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = leases_.begin(); it != leases_.end();) {
            if (it->first == holder) {
                ++it;
                continue;
            }
            Lease& other = it->second;
            // If A holds zoom and focus and B starts zoom, A keeps focus alone. Had A held only
            // zoom, its lease would go without a stop frame, since the drive now runs for B.
            other.zoom = other.zoom && !zoom;
            other.focus = other.focus && !focus;
            it = !other.zoom && !other.focus ? leases_.erase(it) : std::next(it);
        }
        Lease& lease = leases_[holder];
        // The holder's own drives add up, and all of them take on the new length and end.
        lease.zoom = lease.zoom || zoom;
        lease.focus = lease.focus || focus;
        lease.length = length;
        lease.end = Clock::now() + length;
    }
    // The new lease may end before the time the thread sleeps until, so it must look again.
    wake_.notify_all();
}

bool DriveLeases::Renew(const std::string& holder) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = leases_.find(holder);
    if (found == leases_.end()) {
        return false;
    }
    // No wake is needed: the end only moves later, so the thread wakes at the old end, finds
    // nothing due and sleeps on.
    found->second.end = Clock::now() + found->second.length;
    return true;
}

void DriveLeases::Release(const std::string& holder) {
    Lease lease;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = leases_.find(holder);
        if (found == leases_.end()) {
            return;
        }
        lease = found->second;
        leases_.erase(found);
    }
    bus_.StopDrives(lease.zoom, lease.focus, [](CommandResult) {});
}

void DriveLeases::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::hours(1);
        std::vector<Lease> ended;
        for (auto it = leases_.begin(); it != leases_.end();) {
            if (it->second.end <= now) {
                // Leases leave the table before their drives are stopped, so a renewal that comes
                // too late gets false.
                ended.push_back(it->second);
                it = leases_.erase(it);
            } else {
                next = std::min(next, it->second.end);
                ++it;
            }
        }
        if (!ended.empty()) {
            lock.unlock();
            for (const Lease& lease : ended) {
                bus_.StopDrives(lease.zoom, lease.focus, [](CommandResult) {});
            }
            lock.lock();
            // The table may have changed while unlocked, so it is scanned again, and stopping_
            // checked, before sleeping.
            continue;
        }
        wake_.wait_until(lock, next);
    }
}
