/*
 * Checks WriteI2CData and ReadI2CData through an emulated bus: the bytes each call moves, the
 * status it returns and the descriptors it leaves open. A table of layout rows serves as the
 * reference. RowFor picks the row for a pair of lengths, GuardedBytes hands the transport buffers
 * of just that size, and the bus log then shows what arrived. The fault tests send one fixed frame
 * through Transfer while a BusFault is alive. The transport's globals deviceAddress and file_i2c
 * are shared by the tests, so a test that changes the address has to put it back.
 */
#include "camera/i2c_transport.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bus_log.h"
#include "tests/support/process.h"

namespace {

// The layout test expects this address without setting deviceAddress itself, so it relies on
// deviceAddress still holding 0x1E.
constexpr unsigned kModuleAddress = 0x1E;

// Register-address bytes R0 R1 and data bytes D0 to D3, told apart on the bus by their values.
constexpr unsigned char R0 = 0xA0, R1 = 0xA1, D0 = 0xD0, D1 = 0xD1, D2 = 0xD2, D3 = 0xD3;
// Rows that take one register byte place only the first of these, so a transport reading R1 there
// would run into the guard page.
constexpr unsigned char kRegisterPattern[2] = {R0, R1};
constexpr unsigned char kDataPattern[4] = {D0, D1, D2, D3};

using Lengths = std::vector<std::pair<unsigned, unsigned>>;  // ranges, both ends included
// Together with the single lengths 1 and 2 these ranges cover 0 to 255 without a gap or an
// overlap, which RowFor depends on.
const Lengths kOtherRegisterLengths = {{0, 0}, {3, 255}};
// The same holds here with the single lengths 1 to 4.
const Lengths kOtherDataLengths = {{0, 0}, {5, 255}};

// The frame layout as documented, row by row: the lengths given, and the frame the bus gets.
struct LayoutRow {
    Lengths registerLengths;
    Lengths dataLengths;
    // The expected bytes in bus order, register bytes first. RegisterBytes and DataBytes derive
    // the buffer sizes from it, so it must be built from the R and D values alone.
    std::vector<unsigned char> frame;
};

// The rows must split all 256 by 256 pairs of lengths among them, each pair matching one row.
// Lengths 3 and 2, for example, match only the row with other register lengths and two data bytes,
// giving R0 D0 D1.
const LayoutRow kLayout[] = {
    {{{1, 1}}, {{1, 1}}, {R0, D0}},
    {{{1, 1}}, {{2, 2}}, {R0, D0, D1}},
    {{{1, 1}}, {{3, 3}}, {R0, D0, D1, D2}},
    {{{1, 1}}, {{4, 4}}, {R0, D0, D1, D2, D3}},
    {{{2, 2}}, {{1, 1}}, {R0, R1, D0}},
    {{{2, 2}}, {{2, 2}}, {R0, R1, D0, D1}},
    {{{2, 2}}, {{3, 3}}, {R0, R1, D0, D1, D2}},
    {{{2, 2}}, {{4, 4}}, {R0, R1, D0, D1, D2, D3}},
    // A register-address length other than 1 or 2 is taken as 1,
    {kOtherRegisterLengths, {{1, 1}}, {R0, D0}},
    {kOtherRegisterLengths, {{2, 2}}, {R0, D0, D1}},
    {kOtherRegisterLengths, {{3, 3}}, {R0, D0, D1, D2}},
    {kOtherRegisterLengths, {{4, 4}}, {R0, D0, D1, D2, D3}},
    // a data length other than 1 to 4 as 1,
    {{{1, 1}}, kOtherDataLengths, {R0, D0}},
    {{{2, 2}}, kOtherDataLengths, {R0, R1, D0}},
    // and both together.
    {kOtherRegisterLengths, kOtherDataLengths, {R0, D0}},
};

bool Covers(const Lengths& lengths, unsigned given) {
    for (const auto& [from, to] : lengths) {
        if (given >= from && given <= to) {
            return true;
        }
    }
    return false;
}

// The one row of the layout for the given lengths.
const LayoutRow* RowFor(unsigned registerLength, unsigned dataLength) {
    const LayoutRow* found = nullptr;
    // The loop goes on after a match so that a second matching row is reported instead of being
    // hidden by the first.
    for (const LayoutRow& row : kLayout) {
        if (Covers(row.registerLengths, registerLength) && Covers(row.dataLengths, dataLength)) {
            // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function
            // that returns a value. Callers have to deal with a null result themselves.
            EXPECT_EQ(found, nullptr)
                << "Two layout rows for lengths " << registerLength << ", " << dataLength;
            found = &row;
        }
    }
    EXPECT_NE(found, nullptr) << "No layout row for lengths " << registerLength << ", "
                              << dataLength;
    return found;
}

// Counts by value, which works only while the R and D constants all differ. The frame R0 R1 D0 D1
// D2 gives 2 register bytes, leaving 3 data bytes.
std::size_t RegisterBytes(const LayoutRow& row) {
    return static_cast<std::size_t>(std::count(row.frame.begin(), row.frame.end(), R0) +
                                    std::count(row.frame.begin(), row.frame.end(), R1));
}
std::size_t DataBytes(const LayoutRow& row) { return row.frame.size() - RegisterBytes(row); }

// Bytes that end right where an inaccessible page begins: touching one more faults.
class GuardedBytes {
  public:
    GuardedBytes() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Two pages are mapped and the second is then closed to all access, so the first page's
        // last byte is the last one that can be touched.
        void* p =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
        if (base_ == nullptr || mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            ADD_FAILURE() << "Cannot set up a guard page";
        }
    }
    ~GuardedBytes() {
        if (base_ != nullptr) {
            munmap(base_, 2 * page_);
        }
    }
    // A copy would unmap the same pages a second time in its destructor.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    // Puts the n bytes flush against the guard page: with 4096-byte pages and n = 2 they start at
    // offset 4094. n must not exceed a page, and the next call overwrites these bytes, so
    // registers and data need an object each.
    unsigned char* Place(const unsigned char* bytes, std::size_t n) {
        unsigned char* at = base_ + page_ - n;
        std::memcpy(at, bytes, n);
        return at;
    }

  private:
    std::size_t page_ = 0;
    unsigned char* base_ = nullptr;
};

// Every pair of lengths, with both areas holding only the bytes the layout takes from them:
// reading one byte further faults.
TEST(I2CTransport, WritesExactlyTheEffectiveBytesForEveryPairOfLengths) {
    BusLog log;
    GuardedBytes registers;
    GuardedBytes data;
    // The counters are wider than the unsigned char parameters, since an unsigned char would wrap
    // from 255 to 0 and the loop would never end.
    for (unsigned a = 0; a <= 255; ++a) {
        for (unsigned d = 0; d <= 255; ++d) {
            const LayoutRow* row = RowFor(a, d);
            ASSERT_NE(row, nullptr);
            unsigned char* reg = registers.Place(kRegisterPattern, RegisterBytes(*row));
            unsigned char* dat = data.Place(kDataPattern, DataBytes(*row));
            const unsigned char status = WriteI2CData(reg, dat, static_cast<unsigned char>(a),
                                                      static_cast<unsigned char>(d));
            if (status != 0) {
                ADD_FAILURE() << "Lengths " << a << ", " << d << ": status " << int(status);
            }
        }
    }
    const auto transfers = log.Transfers();
    // Fatal, because the loop below finds a transfer's lengths from its position alone, which
    // needs exactly one entry per call.
    ASSERT_EQ(transfers.size(), 256u * 256u) << "Not one bus write per call";
    int wrong = 0;
    for (unsigned i = 0; i < transfers.size(); ++i) {
        // Undoes the nesting of the loops above: entry 515 belongs to lengths 2 and 3. RowFor
        // can't return null here, as the first loop has already stopped the test for such a pair.
        const unsigned a = i / 256;
        const unsigned d = i % 256;
        const BusTransfer& t = transfers[i];
        const auto& expected = RowFor(a, d)->frame;
        if (t.direction != "write" || t.address != kModuleAddress || t.bytes != expected) {
            // Only the first five wrong frames are printed in full; the rest are just counted, as
            // one mistake could spoil thousands.
            if (++wrong <= 5) {
                ADD_FAILURE() << "Lengths " << a << ", " << d << ": expected [" << Hex(expected)
                              << "] to 0x1e, the bus saw " << t;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "Frames laid out wrongly";
}

TEST(I2CTransport, ReadsAsManyBytesAsTheMatchingWriteFrameAndFillsOnlyTheDataBytes) {
    BusLog log;
    GuardedBytes registers;
    GuardedBytes data;
    const struct {
        unsigned char a, d;
    } cases[] = {{1, 1}, {2, 1}, {1, 4}, {2, 4}, {0, 0}, {3, 5}, {255, 255}, {2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "lengths " << int(c.a) << ", " << int(c.d));
        // Emptied on each pass so that the count of one transfer below refers to this case alone.
        log.Clear();
        const LayoutRow* row = RowFor(c.a, c.d);
        ASSERT_NE(row, nullptr);
        const std::size_t dataBytes = DataBytes(*row);
        // Differs from the zero bytes of the reply, so a read that never fills the data area is
        // noticed.
        const unsigned char filler[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        unsigned char* reg = registers.Place(kRegisterPattern, RegisterBytes(*row));
        unsigned char* dat = data.Place(filler, dataBytes);
        EXPECT_EQ(ReadI2CData(reg, dat, c.a, c.d), 0);
        const auto transfers = log.Transfers();
        ASSERT_EQ(transfers.size(), 1u) << "Not exactly one bus transfer";
        EXPECT_EQ(transfers[0].direction, "read") << transfers[0];
        // The read spans the register bytes too: lengths 2 and 3 read 5 bytes, of which 3 fill the
        // data area.
        EXPECT_EQ(transfers[0].bytes.size(), row->frame.size())
            << "Read a byte count other than the frame length: " << transfers[0];
        // The emulated module answers with zero bytes.
        EXPECT_EQ(std::vector<unsigned char>(dat, dat + dataBytes),
                  std::vector<unsigned char>(dataBytes, 0))
            << "The data area did not receive the reply";
        EXPECT_EQ(std::memcmp(reg, kRegisterPattern, RegisterBytes(*row)), 0)
            << "The register-address bytes were changed";
    }
}

enum class Direction { Write, Read };

// Builds its buffers anew on each call, so the reply of a read can't leak into a later write. Both
// directions use 2 register bytes and 1 data byte, hence 3 bytes on the bus.
unsigned char Transfer(Direction direction) {
    unsigned char reg[2] = {0xF2, 0x00};
    unsigned char data[1] = {0x31};
    return direction == Direction::Write ? WriteI2CData(reg, data, 2, 1)
                                         : ReadI2CData(reg, data, 2, 1);
}

struct FaultCase {
    const char* fault;
    Direction direction;
    // 128 and 129 are expected in both directions, 130 only for writes and 131 only for reads.
    unsigned char status;
    const char* logged;                // result word in the log
    std::vector<unsigned char> bytes;  // what the log shows as moved
};

TEST(I2CTransport, EveryBusFaultGivesItsStatusAndLeavesNoDescriptorOpen) {
    BusLog log;
    // Moved bytes alone don't mean success: the nak and short-write rows log the whole frame yet
    // expect status 130.
    const FaultCase cases[] = {
        {"", Direction::Write, 0, "ok", {0xF2, 0x00, 0x31}},
        {"", Direction::Read, 0, "ok", {0, 0, 0}},
        {"nodev", Direction::Write, 128, "nodev", {}},
        {"nodev", Direction::Read, 128, "nodev", {}},
        {"busy", Direction::Write, 129, "busy", {}},
        {"busy", Direction::Read, 129, "busy", {}},
        {"nak", Direction::Write, 130, "nak", {0xF2, 0x00, 0x31}},
        {"short-write", Direction::Write, 130, "short", {0xF2, 0x00, 0x31}},
        {"read-fail", Direction::Read, 131, "eio", {}},
        {"short-read", Direction::Read, 131, "short", {0, 0}},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.direction == Direction::Write ? "write" : "read")
                                          << " with fault '" << c.fault << "'");
        log.Clear();
        // Lives until the end of the pass, so each fault is gone before the next case sets its
        // own.
        BusFault fault(c.fault);
        // Counted right before the transfer and compared right after, so that only the transfer
        // can account for a difference.
        const int descriptors = OpenDescriptorCount();
        EXPECT_EQ(Transfer(c.direction), c.status) << "Wrong status";
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << "The transfer left a descriptor open";
        const auto transfers = log.Transfers();
        ASSERT_EQ(transfers.size(), 1u) << "Not exactly one transfer reached the bus log";
        EXPECT_EQ(transfers[0].result, c.logged) << transfers[0];
        EXPECT_EQ(transfers[0].bytes, c.bytes) << transfers[0];
    }
}

TEST(I2CTransport, AnAddressWithoutAModuleFailsTheWriteAndTheReadAndClosesTheBus) {
    BusLog log;
    const int saved = deviceAddress;
    deviceAddress = 0x1F;
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(Transfer(Direction::Write), 130) << "A write nobody acknowledged succeeded";
    EXPECT_EQ(Transfer(Direction::Read), 131) << "A read nobody answered succeeded";
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "A failed transfer left a descriptor open";
    // Restored before the fatal assertion below, which could otherwise leave the test early and
    // pass the wrong address on to later tests.
    deviceAddress = saved;
    const auto transfers = log.Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    for (const BusTransfer& t : transfers) {
        EXPECT_EQ(t.address, 0x1Fu) << "The slave select did not use deviceAddress: " << t;
        EXPECT_EQ(t.result, "nak") << t;
    }
}

TEST(I2CTransport, AFailedOpenIsTriedAfreshByTheNextTransfer) {
    BusLog log;
    {
        // The inner block ends the fault, so the next write meets a working bus.
        BusFault fault("nodev");
        EXPECT_EQ(Transfer(Direction::Write), 128);
        EXPECT_LT(file_i2c, 0) << "file_i2c does not hold the failed open's result";
    }
    EXPECT_EQ(Transfer(Direction::Write), 0) << "The transfer after a failed open failed too";
    const auto transfers = log.Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].result, "nodev") << transfers[0];
    // Consecutive numbers show that nothing else was logged between the failed transfer and the
    // one that succeeded.
    EXPECT_EQ(transfers[1].seq, transfers[0].seq + 1) << "The bus was opened in between";
    EXPECT_EQ(transfers[1].result, "ok") << transfers[1];
    EXPECT_EQ(transfers[1].bytes, (std::vector<unsigned char>{0xF2, 0x00, 0x31})) << transfers[1];
}

}  // namespace
