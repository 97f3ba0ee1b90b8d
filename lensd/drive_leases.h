#ifndef VV_LENSD_DRIVE_LEASES_H
#define VV_LENSD_DRIVE_LEASES_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bus_worker.h"

// The one lease rule for every front: a zoom or focus drive that a client's script left
// running is held under the client's holder id; each renewal extends it by the lease's length,
// and when it runs out or the holder lets go, that drive's stop frame goes through the bus
// worker. A drive has one holder: whoever started it last.
class DriveLeases {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultLength{300};

    explicit DriveLeases(BusWorker& bus, std::chrono::milliseconds length = kDefaultLength);
    ~DriveLeases();
    DriveLeases(const DriveLeases&) = delete;
    DriveLeases& operator=(const DriveLeases&) = delete;

    // Ends the keeper's thread; leases still held are dropped (the bus stops every drive at its end).
    void Stop();
    std::chrono::milliseconds Length() const { return length_; }

    // The holder now holds the drives the script left running, for one lease from now (its
    // own length where a front has another, e.g. MQTT's repeated payloads). True when it holds
    // any.
    bool Take(const std::string& holder, const CommandResult& result);
    bool Take(const std::string& holder, const CommandResult& result, std::chrono::milliseconds length);
    void Hold(const std::string& holder, bool zoom, bool focus, std::chrono::milliseconds length);
    // Extends the holder's lease by its length; false when it holds nothing (run out,
    // released, unknown).
    bool Renew(const std::string& holder);
    // The holder lets go: its drives stop now.
    void Release(const std::string& holder);

  private:
    struct Lease {
        bool zoom = false;
        bool focus = false;
        std::chrono::milliseconds length{};
        Clock::time_point end;
    };
    void Run();

    BusWorker& bus_;
    const std::chrono::milliseconds length_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Lease> leases_;
    bool stopping_ = false;
    std::thread thread_;
};

#endif
