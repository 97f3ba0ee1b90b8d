#ifndef VV_LENSD_CAPTURE_H
#define VV_LENSD_CAPTURE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_slot.h"
#include "unique_fd.h"

// What the capture reports about itself, for the state a client sees.
struct CaptureStatus {
    std::string state = "starting";  // starting, streaming, absent, busy, unplugged, failed
    std::string detail;              // why, in words, when not streaming
    std::string device;
    std::string format;              // YUYV (encoded here) or MJPG (passed through)
    int width = 0;
    int height = 0;
    double fps = 0;
    std::uint64_t framesDropped = 0;  // gaps in the device's sequence numbers
    std::uint64_t framesServed = 0;   // frames published to the clients
    // From a frame's capture (its buffer's time) to its publication to the clients, averaged
    // over the last second with someone watching: the service's own part of the latency.
    double latencyMs = 0;
};

// Reads the V4L2 device with memory-mapped streaming on a thread of its own and publishes
// each frame to the slot as JPEG, but only while someone watches. When the device fails or
// goes away it tries again every second.
class Capture {
  public:
    Capture(std::string device, int width, int height, int rate, int quality, FrameSlot& slot);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void Start();
    // Ends the capture thread; the destructor does it too.
    void Stop();
    CaptureStatus Status() const;

  private:
    void Run();
    // Streams until the device fails or the service stops; the status says why it ended.
    void StreamOnce();
    void ShowNoSignal();
    void SetStatus(const std::string& state, const std::string& detail);

    const std::string device_;
    const int width_, height_, rate_, quality_;
    FrameSlot& slot_;
    UniqueFd stop_;
    std::thread thread_;
    mutable std::mutex mutex_;
    CaptureStatus status_;
    std::vector<std::uint8_t> noSignal_;  // the placeholder's JPEG, made at its first need
    std::uint64_t published_ = 0;  // across restarts, so a waiting client sees the new frames
};

#endif
