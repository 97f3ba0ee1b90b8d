#include "frame_slot.h"

#include <utility>

void FrameSlot::Publish(FramePtr frame) {
    std::vector<Waiter> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        newest_ = frame;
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
        if (newest_ && newest_->number > after) {
            ready = newest_;
        } else {
            waiters_.push_back(std::move(waiter));
            return;
        }
    }
    waiter(ready);
}
