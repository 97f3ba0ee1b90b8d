#ifndef VV_TESTS_BUS_LOG_H
#define VV_TESTS_BUS_LOG_H

#include <ostream>
#include <string>
#include <vector>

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
    ~BusLog();
    BusLog(const BusLog&) = delete;
    BusLog& operator=(const BusLog&) = delete;

    // Every line so far; a line out of the agreed format is reported as a test failure.
    std::vector<BusTransfer> Transfers() const;
    void Clear() const;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Sets an emulator fault for the next transfers (all of them, or only transfer number at),
// and clears it again when it goes out of scope.
class BusFault {
  public:
    explicit BusFault(const std::string& fault, unsigned long at = 0);
    ~BusFault();
    BusFault(const BusFault&) = delete;
    BusFault& operator=(const BusFault&) = delete;
};

// Descriptors this process holds, counted in /proc/self/fd.
int OpenDescriptorCount();

#endif
