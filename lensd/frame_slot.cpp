/*
 * Holds the newest frame and the callbacks waiting for a later one; Publish replaces the frame and
 * calls each waiter once.
 */
#include "frame_slot.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

// The time is written in seconds with six decimals: 5000042 becomes 5.000042.
std::string StreamPartHeader(std::size_t jpegSize, std::int64_t timestampUs) {
    char head[160];
    const int n = std::snprintf(head, sizeof head,
                                "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n"
                                "X-Timestamp: %" PRId64 ".%06" PRId64 "\r\n\r\n",
                                kStreamBoundary, jpegSize, timestampUs / 1000000, timestampUs % 1000000);
    return std::string(head, static_cast<std::size_t>(n));
}

void FrameSlot::Publish(FramePtr frame) {
    std::vector<Waiter> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        newest_ = frame;
        // Waiters are taken out under the lock but called after it, so one may call WhenNewer
        // again without deadlock.
        waiting.swap(waiters_);
    }
    for (Waiter& waiter : waiting) {
        waiter(frame);
    }
}

void FrameSlot::DropWaiters() {
    std::vector<Waiter> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting.swap(waiters_);
    }
}

FramePtr FrameSlot::Newest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return newest_;
}

void FrameSlot::WhenNewer(std::uint64_t after, Waiter waiter) {
    FramePtr ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checking and queuing under one lock leaves no gap in which a frame could be published
        // unnoticed.
        if (newest_ && newest_->number > after) {
            ready = newest_;
        } else {
            waiters_.push_back(std::move(waiter));
            return;
        }
    }
    waiter(ready);
}
