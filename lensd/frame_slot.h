#ifndef VV_LENSD_FRAME_SLOT_H
#define VV_LENSD_FRAME_SLOT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One JPEG picture as the clients get it.
struct Frame {
    std::vector<std::uint8_t> jpeg;
    std::string partHeader;           // its head in the multipart stream, shared by every client
    std::uint64_t number = 0;         // counts published frames from 1
    std::uint32_t sequence = 0;       // the device's sequence number
    std::int64_t timestampUs = 0;     // the device's CLOCK_MONOTONIC time of the frame
};
using FramePtr = std::shared_ptr<const Frame>;

// The boundary of the multipart stream, and the head of one part of it (boundary, type,
// length and the capture's timestamp): made once per frame by the capture, so that a stream
// client's write is shared bytes alone.
inline constexpr char kStreamBoundary[] = "lensdframe";
std::string StreamPartHeader(std::size_t jpegSize, std::int64_t timestampUs);

// The newest frame, shared by every client. Readers take the pointer under a short lock and
// never wait for each other; a client that is slow simply gets a newer frame next time.
class FrameSlot {
  public:
    using Waiter = std::function<void(FramePtr)>;

    // While a Watch lives the capture encodes frames; without one it encodes nothing.
    class Watch {
      public:
        explicit Watch(FrameSlot& slot) : slot_(slot) { ++slot_.watchers_; }
        ~Watch() { --slot_.watchers_; }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        FrameSlot& slot_;
    };

    void Publish(FramePtr frame);
    FramePtr Newest() const;
    // Calls waiter with the first frame numbered above `after`: at once if there is one,
    // otherwise on the capture's thread when it is published.
    void WhenNewer(std::uint64_t after, Waiter waiter);
    int Watchers() const { return watchers_.load(); }
    // Forgets the waiting clients, once nothing publishes any more.
    void DropWaiters();

  private:
    mutable std::mutex mutex_;
    FramePtr newest_;
    std::vector<Waiter> waiters_;
    std::atomic<int> watchers_{0};
};

#endif
