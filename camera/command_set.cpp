/*
 * Turns a camera selector into one register write on the bus. The public functions differ only in
 * the family they pass to Send, which looks the selector up in that family's rows, builds the data
 * byte in the way the row asks and hands command and data to WriteI2CData. White balance, exposure
 * and feature commands have no speed and pass 0. Nothing is kept between calls.
 */
#include "camera/command_set.h"

#include <cstddef>

#include "camera/command_rows.h"
#include "camera/i2c_transport.h"

namespace {

using command_rows::CommandRow;
using command_rows::DataByte;
using command_rows::Family;

// A value with its low seven bits clear is a switch (state in bit 7); anything else is a level.
// Both registers receive the whole byte.
unsigned char SwitchOrLevelCommand(const CommandRow& row, unsigned char value) {
    // 0x80 and 0x00 go to the register in operand, 0x05 to the one in command; a level of 0 is
    // therefore sent as a switch turned off.
    return (value & 0x7F) == 0 ? row.operand : row.command;
}

const CommandRow* FindRow(const Family& family, unsigned char selector) {
    // Unsigned difference: selectors below the block wrap around and fail the test too.
    if (static_cast<unsigned char>(selector - family.firstSelector) >= command_rows::kFamilyBlockSize) {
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
        // Value, ValueLow6 and SwitchOrLevel rows dereference the pointer, so their callers must
        // pass a real byte; the other kinds accept nullptr.
        case DataByte::Value:
            data = *value;
            break;
        case DataByte::ValueLow6:
            data = *value & 0x3F;
            break;
        case DataByte::SpeedAction:
            // Speed 3 with action 1 gives 0x31. Speed must not exceed 15: 16 * 16 is 256, which
            // the cast cuts to 0.
            data = static_cast<unsigned char>(speed * 16 + row->operand);
            break;
        case DataByte::SwitchOrLevel:
            data = *value;
            command = SwitchOrLevelCommand(*row, data);
            break;
    }
    unsigned char registerAddress[2] = {command_rows::kCommandPrefix, command};
    return WriteI2CData(registerAddress, &data, 2, 1);
}

}  // namespace

unsigned char I2C_Zoom_Fuction(unsigned char selector, unsigned char speed, unsigned char* value) {
    return Send(command_rows::kZoomFamily, selector, speed, value);
}

unsigned char I2C_Focus_Fuction(unsigned char selector, unsigned char speed, unsigned char* value) {
    return Send(command_rows::kFocusFamily, selector, speed, value);
}

unsigned char I2C_AWB_Fuction(unsigned char selector, unsigned char* value) {
    return Send(command_rows::kWhiteBalanceFamily, selector, 0, value);
}

unsigned char I2C_AEX_Fuction(unsigned char selector, unsigned char* value) {
    return Send(command_rows::kExposureFamily, selector, 0, value);
}

unsigned char I2C_Feature_Fuction(unsigned char selector, unsigned char* value) {
    return Send(command_rows::kFeatureFamily, selector, 0, value);
}
