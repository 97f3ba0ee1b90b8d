#ifndef VV_TESTS_SUPPORT_BUS_LOG_H
#define VV_TESTS_SUPPORT_BUS_LOG_H

#include <ostream>
#include <string>
#include <vector>

#include "environment.h"
#include "files.h"

// One line of the emulated bus's log: one write or read as it reached the bus, or a
// transfer that failed before any byte moved.
struct BusTransfer {
    unsigned long seq = 0;
    unsigned address = 0;
    std::string direction;
    std::vector<unsigned char> bytes;
    std::string result;
    std::string decoded;
};

std::ostream& operator<<(std::ostream& out, const BusTransfer& transfer);
std::string Hex(const std::vector<unsigned char>& bytes);

// Points the emulator's log at a fresh file while it lives, with no fault set. The emulator
// reads its variables at every open of the bus, so the change takes effect at the next one.
class BusLog {
  public:
    BusLog();

    // Every line so far; a line out of the agreed format is reported as a test failure.
    std::vector<BusTransfer> Transfers() const;
    void Clear() const;
    const std::string& path() const { return path_; }

  private:
    ScratchDirectory directory_;
    std::string path_;
    ScopedEnvironment variables_;
};

// Sets an emulator fault for the next transfers (all of them, or only transfer number at)
// while it lives.
class BusFault {
  public:
    explicit BusFault(const std::string& fault, unsigned long at = 0);

  private:
    ScopedEnvironment variables_;
};

#endif
