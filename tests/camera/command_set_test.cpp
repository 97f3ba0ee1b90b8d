/*
 * Checks the camera's command families through the bus log: the exact frame each command sends,
 * the refusal of selectors that have no command, and the handing back of transport errors. Small
 * adapters give the five family functions one signature, so a single table can drive them all.
 * That table also defines which selectors count as commands, so a new command needs a row in it or
 * the refusal test will expect it to be turned down.
 */
#include "camera/command_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "camera/i2c_transport.h"
#include "tests/support/bus_log.h"

namespace {

using FamilyCall = unsigned char (*)(unsigned char selector, unsigned char speed,
                                     unsigned char* value);

unsigned char Zoom(unsigned char s, unsigned char speed, unsigned char* v) {
    return I2C_Zoom_Fuction(s, speed, v);
}
unsigned char Focus(unsigned char s, unsigned char speed, unsigned char* v) {
    return I2C_Focus_Fuction(s, speed, v);
}
// This family and the two below take no speed, so their adapters drop the argument; the speed of 0
// in their table rows has no effect.
unsigned char WhiteBalance(unsigned char s, unsigned char, unsigned char* v) {
    return I2C_AWB_Fuction(s, v);
}
unsigned char Exposure(unsigned char s, unsigned char, unsigned char* v) {
    return I2C_AEX_Fuction(s, v);
}
unsigned char Feature(unsigned char s, unsigned char, unsigned char* v) {
    return I2C_Feature_Fuction(s, v);
}

struct Family {
    const char* name;
    FamilyCall call;
};

const Family kZoom{"zoom", Zoom};
const Family kFocus{"focus", Focus};
const Family kWhiteBalance{"white balance", WhiteBalance};
const Family kExposure{"exposure", Exposure};
const Family kFeature{"feature", Feature};
// The refusal test walks this list, so a family missing here is not probed for undefined
// selectors.
const Family kFamilies[] = {kZoom, kFocus, kWhiteBalance, kExposure, kFeature};

constexpr unsigned char kPrefix = 0xF2;
// Differs from 0 for success and from the transport statuses 128 to 130 expected below, so a
// refusal cannot be mistaken for a bus error.
constexpr unsigned char kSelectorOutOfFamily = 254;
constexpr unsigned kModuleAddress = 0x1E;

// One call and the frame it must produce: kPrefix, command, data. For the drive commands the data
// byte holds the speed in its high four bits and the direction in its low four: zoom in at speed 3
// gives 0x31, and at speed 16, whose low four bits are 0, it gives 0x01.
struct FrameCase {
    Family family;
    unsigned char selector;
    unsigned char speed;
    std::optional<unsigned char> value;  // none: the caller passes a null pointer
    unsigned char command;
    unsigned char data;
};

// Every row of every family, plus the rows whose data byte has a rule of its own.
const FrameCase kFrameCases[] = {
    {kZoom, 0x01, 3, std::nullopt, 0x00, 0x31},  // zoom in
    {kZoom, 0x02, 3, std::nullopt, 0x00, 0x32},  // zoom out
    {kZoom, 0x03, 3, std::nullopt, 0x00, 0x00},  // zoom stop: no speed
    {kZoom, 0x04, 3, std::nullopt, 0x03, 0xC0},
    {kZoom, 0x05, 3, 0xFF, 0x03, 0x3F},  // value AND 0x3F
    {kZoom, 0x05, 3, 0x41, 0x03, 0x01},
    {kZoom, 0x06, 3, std::nullopt, 0x00, 0x03},   // go to position: no speed
    {kZoom, 0x07, 3, 0x3F, 0x01, 0x3F},           // position bits 13 to 8
    {kZoom, 0x08, 3, 0xA7, 0x02, 0xA7},           // position bits 7 to 0
    {kZoom, 0x01, 16, std::nullopt, 0x00, 0x01},  // only the low four bits of the speed
    {kZoom, 0x02, 15, std::nullopt, 0x00, 0xF2},
    {kFocus, 0x10, 3, std::nullopt, 0x04, 0xFF},
    {kFocus, 0x11, 3, std::nullopt, 0x04, 0x80},
    {kFocus, 0x12, 3, std::nullopt, 0x04, 0x31},  // tele
    {kFocus, 0x13, 1, std::nullopt, 0x04, 0x12},  // wide
    {kFocus, 0x14, 3, std::nullopt, 0x04, 0x00},  // stop: no speed
    {kFocus, 0x15, 3, std::nullopt, 0x04, 0xC0},
    {kFocus, 0x12, 17, std::nullopt, 0x04, 0x11},
    {kWhiteBalance, 0x20, 0, std::nullopt, 0x10, 0x00},
    {kWhiteBalance, 0x21, 0, std::nullopt, 0x10, 0x01},
    {kWhiteBalance, 0x22, 0, std::nullopt, 0x14, 0x02},
    {kWhiteBalance, 0x23, 0, 20, 0x11, 20},
    {kWhiteBalance, 0x24, 0, 7, 0x12, 7},
    {kWhiteBalance, 0x25, 0, std::nullopt, 0x14, 0xA5},
    {kWhiteBalance, 0x25, 0, 0x33, 0x14, 0xA5},  // the push ignores the value byte
    {kExposure, 0x30, 0, 1, 0x20, 1},
    {kExposure, 0x31, 0, 200, 0x21, 200},
    {kExposure, 0x32, 0, 255, 0x22, 255},
    {kExposure, 0x34, 0, 13, 0x23, 13},
    {kExposure, 0x36, 0, 2, 0x2A, 2},
    {kExposure, 0x38, 0, 0x80, 0x24, 0x80},  // wide dynamic range switch on
    {kExposure, 0x38, 0, 0x00, 0x24, 0x00},  // and off
    {kExposure, 0x38, 0, 0x05, 0x28, 0x05},  // a level
    {kExposure, 0x38, 0, 0x85, 0x28, 0x85},  // a level keeps bit 7
    {kExposure, 0x39, 0, 0x80, 0x25, 0x80},  // noise reduction switch
    {kExposure, 0x39, 0, 0x00, 0x25, 0x00},
    {kExposure, 0x39, 0, 0x7F, 0x29, 0x7F},  // noise reduction level
    {kExposure, 0x3A, 0, 9, 0x26, 9},
    {kExposure, 0x3B, 0, 2, 0x27, 2},
    {kFeature, 0x51, 0, 1, 0x30, 1},        // mirror
    {kFeature, 0x52, 0, 1, 0x31, 1},        // flip
    {kFeature, 0x53, 0, 0, 0x32, 0},        // freeze
    {kFeature, 0x54, 0, 0x80, 0x34, 0x80},  // stabilizer on: 0x34, against the selector order
    {kFeature, 0x55, 0, 1, 0x33, 1},
    {kFeature, 0x56, 0, 2, 0x35, 2},  // stabilizer level
    {kFeature, 0x57, 0, 3, 0x36, 3},  // stabilizer filter
};

unsigned char Send(const FrameCase& c) {
    // A local copy, because the families take a pointer to a byte they could change and the table
    // is const. The 0 for an absent value is never passed on, since a null pointer goes out
    // instead.
    unsigned char value = c.value.value_or(0);
    return c.family.call(c.selector, c.speed, c.value ? &value : nullptr);
}

// The seq of a plain transfer made now: a transfer that opened the bus unseen shows as a gap.
unsigned long MarkerSeq(const BusLog& log) {
    // Leaves the marker as the only entry. It also discards whatever the caller had logged, so a
    // test must read its own transfers before asking for a marker.
    log.Clear();
    unsigned char reg[2] = {kPrefix, 0x03};
    unsigned char data = 0;
    EXPECT_EQ(WriteI2CData(reg, &data, 2, 1), 0) << "The marker transfer failed";
    const auto transfers = log.Transfers();
    // The 0 only keeps back() from being called on an empty list.
    return transfers.empty() ? 0 : transfers.back().seq;
}

TEST(CommandSet, EveryCommandReachesTheModuleAsItsOwnThreeByteFrame) {
    BusLog log;
    for (const FrameCase& c : kFrameCases) {
        // The casts to int matter: an unsigned char would be printed as a character, not as a
        // number.
        SCOPED_TRACE(::testing::Message()
                     << c.family.name << " selector 0x" << std::hex << int(c.selector) << std::dec
                     << " speed " << int(c.speed) << " value "
                     << (c.value ? std::to_string(*c.value) : std::string("null pointer")));
        // Cleared for each row, so the count below covers this command alone.
        log.Clear();
        EXPECT_EQ(Send(c), 0) << "The command did not report success";
        const auto transfers = log.Transfers();
        // Has to be an ASSERT, as transfers[0] does not exist when nothing was sent. A failure
        // here ends the whole test, so the rows after it are not tried.
        ASSERT_EQ(transfers.size(), 1u) << "Not exactly one bus transfer was made";
        const BusTransfer& t = transfers[0];
        EXPECT_EQ(t.address, kModuleAddress) << "Sent to the wrong slave: " << t;
        EXPECT_EQ(t.direction, "write") << t;
        EXPECT_EQ(t.result, "ok") << t;
        EXPECT_EQ(t.bytes, (std::vector<unsigned char>{kPrefix, c.command, c.data}))
            << "Wrong frame on the bus: " << t;
    }
}

TEST(CommandSet, SelectorsWithoutACommandReturn254AndNeverOpenTheBus) {
    BusLog log;
    for (const Family& family : kFamilies) {
        std::set<unsigned char> defined;
        for (const FrameCase& c : kFrameCases) {
            // Rows are matched to their family by the adapter's address. Selectors with several
            // rows, such as 0x38 with its switch and level cases, collapse to one entry in the
            // set.
            if (c.family.call == family.call) {
                defined.insert(c.selector);
            }
        }
        // Comparing the two markers relies on the numbering running on across Clear(): if this one
        // is 7, the closing one must be 8, and a larger number means the bus was used in between.
        const unsigned long before = MarkerSeq(log);
        log.Clear();
        // A real byte goes with each probe, so a refusal cannot come from a null pointer.
        unsigned char value = 0x80;
        // The counter is wider than a byte on purpose: an unsigned char would wrap from 255 to 0
        // and the loop would never end.
        for (unsigned selector = 0; selector <= 0xFF; ++selector) {
            if (defined.count(static_cast<unsigned char>(selector)) != 0) {
                continue;
            }
            EXPECT_EQ(family.call(static_cast<unsigned char>(selector), 3, &value),
                      kSelectorOutOfFamily)
                << family.name << " selector 0x" << std::hex << selector
                << " is not a command of the family";
        }
        // Must come before the closing marker, which clears the log. This loop names transfers
        // that were logged; the marker shows the openings that left no entry.
        for (const BusTransfer& t : log.Transfers()) {
            ADD_FAILURE() << family.name << ": a selector without a command sent " << t;
        }
        EXPECT_EQ(MarkerSeq(log), before + 1)
            << family.name << ": a selector without a command opened the bus";
    }
}

TEST(CommandSet, PassesTheTransportStatusThroughUnchanged) {
    BusLog log;
    const struct {
        const char* fault;
        // A refused byte and a short write share status 130, so the fault name in the failure
        // message is what tells these two cases apart.
        unsigned char status;
    } cases[] = {{"nodev", 128}, {"busy", 129}, {"nak", 130}, {"short-write", 130}};
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so both calls below run under the same fault and the
        // next pass sets up its own.
        BusFault fault(c.fault);
        // One command without a value byte and one with it, from different families, stand for the
        // rest; the other three families are not tried here.
        EXPECT_EQ(I2C_Zoom_Fuction(0x01, 3, nullptr), c.status)
            << "zoom in, with fault " << c.fault;
        unsigned char value = 1;
        EXPECT_EQ(I2C_Feature_Fuction(0x51, &value), c.status) << "mirror, with fault " << c.fault;
    }
}

}  // namespace
