#ifndef VV_CAMERA_COMMAND_ROWS_H
#define VV_CAMERA_COMMAND_ROWS_H

#include <cstddef>

// The module's commands, one row per selector: how the command set builds each frame, and
// what the frame means in words. Sending (camera/command_set.cpp) and describing
// (camera/frame_words.cpp) both read these rows, so a command is written down once.

namespace command_rows {

constexpr unsigned char kCommandPrefix = 0xF2;
constexpr unsigned char kFamilyBlockSize = 16;

enum class DataByte {
    Fixed,          // operand is the data byte
    Value,          // the caller's value byte
    ValueLow6,      // the caller's value byte AND 0x3F
    SpeedAction,    // speed x 16 + operand (the action code), kept to 8 bits
    SwitchOrLevel,  // the value byte; operand is the switch register, command the level register
};

// How a value byte reads in words.
enum class Reads {
    Words,      // a fixed frame: the row's words alone
    Number,     // "iris 7"
    Hex,        // "zoom position, high byte 0x1f"
    OnOff,      // any non-zero byte is on
    Bit7OnOff,  // the state in bit 7
    Shutter,    // "shutter setting 3"; 255 is setting 1
    Speed,      // a drive: "zoom in, speed 3"
};

struct CommandRow {
    unsigned char selector;
    unsigned char command;
    DataByte data;
    unsigned char operand;
    const char* words;  // nullptr: the frame reads as another row of the same command does
    Reads reads;
};

struct Family {
    const char* name;  // a drive's unknown action reads "<name> action 0x.."
    unsigned char firstSelector;
    const CommandRow* rows;
    std::size_t rowCount;
};

template <std::size_t N>
constexpr Family MakeFamily(const char* name, unsigned char firstSelector,
                            const CommandRow (&rows)[N]) {
    return Family{name, firstSelector, rows, N};
}

using D = DataByte;
using R = Reads;

// clang-format off
constexpr CommandRow kZoomRows[] = {
    {0x01, 0x00, D::SpeedAction, 0x01, "zoom in",                  R::Speed},
    {0x02, 0x00, D::SpeedAction, 0x02, "zoom out",                 R::Speed},
    {0x03, 0x00, D::Fixed,       0x00, "zoom stop",                R::Words},
    {0x04, 0x03, D::Fixed,       0xC0, nullptr,                    R::Words},
    {0x05, 0x03, D::ValueLow6,   0x00, "zoom register 0x03,",      R::Hex},
    {0x06, 0x00, D::Fixed,       0x03, "zoom: go to position",     R::Words},
    {0x07, 0x01, D::Value,       0x00, "zoom position, high byte", R::Hex},  // bits 13 to 8
    {0x08, 0x02, D::Value,       0x00, "zoom position, low byte",  R::Hex},  // bits 7 to 0
};

constexpr CommandRow kFocusRows[] = {
    {0x10, 0x04, D::Fixed,       0xFF, "focus mode: automatic", R::Words},  // mode row 0
    {0x11, 0x04, D::Fixed,       0x80, "focus mode: other",     R::Words},  // mode row 2
    {0x12, 0x04, D::SpeedAction, 0x01, "focus tele",            R::Speed},
    {0x13, 0x04, D::SpeedAction, 0x02, "focus wide",            R::Speed},
    {0x14, 0x04, D::Fixed,       0x00, "focus stop",            R::Words},
    {0x15, 0x04, D::Fixed,       0xC0, "focus mode: manual",    R::Words},  // mode row 1
};

constexpr CommandRow kWhiteBalanceRows[] = {
    {0x20, 0x10, D::Fixed, 0x00, "white balance: automatic", R::Words},  // mode row 0
    {0x21, 0x10, D::Fixed, 0x01, "white balance: manual",    R::Words},  // mode row 2
    {0x22, 0x14, D::Fixed, 0x02, "white balance: one-push",  R::Words},  // mode row 1
    {0x23, 0x11, D::Value, 0x00, "white balance: red gain",  R::Number},
    {0x24, 0x12, D::Value, 0x00, "white balance: blue gain", R::Number},
    {0x25, 0x14, D::Fixed, 0xA5, "white balance: push",      R::Words},
};

// The switch-or-level rows word the level register; the switch register reads as the same
// words without " level".
constexpr CommandRow kExposureRows[] = {
    {0x30, 0x20, D::Value,         0x00, "manual exposure",           R::OnOff},
    {0x31, 0x21, D::Value,         0x00, "exposure gain",             R::Number},
    {0x32, 0x22, D::Value,         0x00, "shutter",                   R::Shutter},
    {0x34, 0x23, D::Value,         0x00, "iris",                      R::Number},
    {0x36, 0x2A, D::Value,         0x00, "video mode",                R::Number},
    {0x38, 0x28, D::SwitchOrLevel, 0x24, "wide dynamic range level",  R::Number},
    {0x39, 0x29, D::SwitchOrLevel, 0x25, "noise reduction level",     R::Number},
    {0x3A, 0x26, D::Value,         0x00, "exposure register 0x26,",   R::Hex},
    {0x3B, 0x27, D::Value,         0x00, "aperture gain",             R::Number},
};

constexpr CommandRow kFeatureRows[] = {
    {0x51, 0x30, D::Value, 0x00, "mirror",                  R::OnOff},
    {0x52, 0x31, D::Value, 0x00, "flip",                    R::OnOff},
    {0x53, 0x32, D::Value, 0x00, "freeze",                  R::OnOff},
    // 0x34 and 0x33 run against the selectors
    {0x54, 0x34, D::Value, 0x00, "stabilizer",              R::Bit7OnOff},
    {0x55, 0x33, D::Value, 0x00, "feature register 0x33,",  R::Hex},
    {0x56, 0x35, D::Value, 0x00, "stabilizer level",        R::Number},
    {0x57, 0x36, D::Value, 0x00, "stabilizer filter",       R::Number},
};
// clang-format on

constexpr Family kZoomFamily = MakeFamily("zoom", 0x00, kZoomRows);
constexpr Family kFocusFamily = MakeFamily("focus", 0x10, kFocusRows);
constexpr Family kWhiteBalanceFamily = MakeFamily("white balance", 0x20, kWhiteBalanceRows);
constexpr Family kExposureFamily = MakeFamily("exposure", 0x30, kExposureRows);
constexpr Family kFeatureFamily = MakeFamily("feature", 0x50, kFeatureRows);

constexpr const Family* kFamilies[] = {&kZoomFamily, &kFocusFamily, &kWhiteBalanceFamily,
                                       &kExposureFamily, &kFeatureFamily};

constexpr bool RowsInsideBlock(const Family& family) {
    for (std::size_t i = 0; i < family.rowCount; ++i) {
        if (static_cast<unsigned char>(family.rows[i].selector - family.firstSelector) >=
            kFamilyBlockSize) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInsideBlock(kZoomFamily) && RowsInsideBlock(kFocusFamily) &&
                  RowsInsideBlock(kWhiteBalanceFamily) && RowsInsideBlock(kExposureFamily) &&
                  RowsInsideBlock(kFeatureFamily),
              "every command row must lie inside its family's selector block");

// A fixed frame reads as its words; a value reads through its words and how it reads.
constexpr bool WordsFitData(const Family& family) {
    for (std::size_t i = 0; i < family.rowCount; ++i) {
        const CommandRow& row = family.rows[i];
        const bool fixed = row.data == DataByte::Fixed;
        const bool speed = row.data == DataByte::SpeedAction;
        if ((row.reads == Reads::Words) != fixed || (row.reads == Reads::Speed) != speed) {
            return false;
        }
    }
    return true;
}
static_assert(WordsFitData(kZoomFamily) && WordsFitData(kFocusFamily) &&
                  WordsFitData(kWhiteBalanceFamily) && WordsFitData(kExposureFamily) &&
                  WordsFitData(kFeatureFamily),
              "fixed frames read as words, drives with their speed, values as values");

}  // namespace command_rows

#endif
