#include "command_set.h"

#include <cstddef>

#include "i2c_transport.h"

namespace {

constexpr unsigned char kCommandPrefix = 0xF2;
constexpr unsigned char kFamilyBlockSize = 16;

enum class DataByte {
    Fixed,          // operand is the data byte
    Value,          // the caller's value byte
    ValueLow6,      // the caller's value byte AND 0x3F
    SpeedAction,    // speed x 16 + operand (the action code), kept to 8 bits
    SwitchOrLevel,  // the value byte; operand is the switch register, command the level register
};

struct CommandRow {
    unsigned char selector;
    unsigned char command;
    DataByte data;
    unsigned char operand;
};

struct Family {
    unsigned char firstSelector;
    const CommandRow* rows;
    std::size_t rowCount;
};

template <std::size_t N>
constexpr Family MakeFamily(unsigned char firstSelector, const CommandRow (&rows)[N]) {
    return Family{firstSelector, rows, N};
}

using D = DataByte;

// clang-format off
constexpr CommandRow kZoomRows[] = {
    {0x01, 0x00, D::SpeedAction, 0x01},  // zoom in
    {0x02, 0x00, D::SpeedAction, 0x02},  // zoom out
    {0x03, 0x00, D::Fixed,       0x00},  // zoom stop
    {0x04, 0x03, D::Fixed,       0xC0},
    {0x05, 0x03, D::ValueLow6,   0x00},
    {0x06, 0x00, D::Fixed,       0x03},  // go to position
    {0x07, 0x01, D::Value,       0x00},  // position, bits 13 to 8
    {0x08, 0x02, D::Value,       0x00},  // position, bits 7 to 0
};

constexpr CommandRow kFocusRows[] = {
    {0x10, 0x04, D::Fixed,       0xFF},  // focus mode row 0
    {0x11, 0x04, D::Fixed,       0x80},  // focus mode row 2
    {0x12, 0x04, D::SpeedAction, 0x01},  // tele
    {0x13, 0x04, D::SpeedAction, 0x02},  // wide
    {0x14, 0x04, D::Fixed,       0x00},  // stop
    {0x15, 0x04, D::Fixed,       0xC0},  // focus mode row 1
};

constexpr CommandRow kWhiteBalanceRows[] = {
    {0x20, 0x10, D::Fixed,       0x00},  // mode row 0
    {0x21, 0x10, D::Fixed,       0x01},  // mode row 2, manual gains
    {0x22, 0x14, D::Fixed,       0x02},  // mode row 1, push
    {0x23, 0x11, D::Value,       0x00},  // manual red gain
    {0x24, 0x12, D::Value,       0x00},  // manual blue gain
    {0x25, 0x14, D::Fixed,       0xA5},  // push
};

constexpr CommandRow kExposureRows[] = {
    {0x30, 0x20, D::Value,         0x00},  // manual exposure switch
    {0x31, 0x21, D::Value,         0x00},  // manual gain
    {0x32, 0x22, D::Value,         0x00},  // shutter
    {0x34, 0x23, D::Value,         0x00},  // iris
    {0x36, 0x2A, D::Value,         0x00},  // video mode
    {0x38, 0x28, D::SwitchOrLevel, 0x24},  // wide dynamic range
    {0x39, 0x29, D::SwitchOrLevel, 0x25},  // noise reduction
    {0x3A, 0x26, D::Value,         0x00},
    {0x3B, 0x27, D::Value,         0x00},  // aperture gain
};

constexpr CommandRow kFeatureRows[] = {
    {0x51, 0x30, D::Value, 0x00},  // mirror
    {0x52, 0x31, D::Value, 0x00},  // flip
    {0x53, 0x32, D::Value, 0x00},  // freeze
    {0x54, 0x34, D::Value, 0x00},  // stabilizer on/off: 0x34 and 0x33 run against the selectors
    {0x55, 0x33, D::Value, 0x00},
    {0x56, 0x35, D::Value, 0x00},  // stabilizer level
    {0x57, 0x36, D::Value, 0x00},  // stabilizer filter
};
// clang-format on

constexpr Family kZoomFamily = MakeFamily(0x00, kZoomRows);
constexpr Family kFocusFamily = MakeFamily(0x10, kFocusRows);
constexpr Family kWhiteBalanceFamily = MakeFamily(0x20, kWhiteBalanceRows);
constexpr Family kExposureFamily = MakeFamily(0x30, kExposureRows);
constexpr Family kFeatureFamily = MakeFamily(0x50, kFeatureRows);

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

// A value with its low seven bits clear is a switch (state in bit 7); anything else is a level.
// Both registers receive the whole byte.
unsigned char SwitchOrLevelCommand(const CommandRow& row, unsigned char value) {
    return (value & 0x7F) == 0 ? row.operand : row.command;
}

const CommandRow* FindRow(const Family& family, unsigned char selector) {
    // Unsigned difference: selectors below the block wrap around and fail the test too.
    if (static_cast<unsigned char>(selector - family.firstSelector) >= kFamilyBlockSize) {
        return nullptr;
    }
    for (std::size_t i = 0; i < family.rowCount; ++i) {
        if (family.rows[i].selector == selector) {
            return &family.rows[i];
        }
    }
    return nullptr;  // inside the block but undefined: never send a made-up command
}

unsigned char Send(const Family& family, unsigned char selector, unsigned char speed,
                   const unsigned char* value) {
    const CommandRow* row = FindRow(family, selector);
    if (row == nullptr) {
        return kStatusSelectorOutOfFamily;
    }
    unsigned char command = row->command;
    unsigned char data = 0;
    switch (row->data) {
        case DataByte::Fixed:
            data = row->operand;
            break;
        case DataByte::Value:
            data = *value;
            break;
        case DataByte::ValueLow6:
            data = *value & 0x3F;
            break;
        case DataByte::SpeedAction:
            data = static_cast<unsigned char>(speed * 16 + row->operand);
            break;
        case DataByte::SwitchOrLevel:
            data = *value;
            command = SwitchOrLevelCommand(*row, data);
            break;
    }
    unsigned char registerAddress[2] = {kCommandPrefix, command};
    return WriteI2CData(registerAddress, &data, 2, 1);
}

}  // namespace

unsigned char I2C_Zoom_Fuction(unsigned char selector, unsigned char speed, unsigned char* value) {
    return Send(kZoomFamily, selector, speed, value);
}

unsigned char I2C_Focus_Fuction(unsigned char selector, unsigned char speed, unsigned char* value) {
    return Send(kFocusFamily, selector, speed, value);
}

unsigned char I2C_AWB_Fuction(unsigned char selector, unsigned char* value) {
    return Send(kWhiteBalanceFamily, selector, 0, value);
}

unsigned char I2C_AEX_Fuction(unsigned char selector, unsigned char* value) {
    return Send(kExposureFamily, selector, 0, value);
}

unsigned char I2C_Feature_Fuction(unsigned char selector, unsigned char* value) {
    return Send(kFeatureFamily, selector, 0, value);
}
