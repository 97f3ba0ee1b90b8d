/*
 * Puts a camera frame into words by searching the command rows backwards, from bytes to meaning.
 * FrameMeaning tries the narrowest reading first: a fixed command with exactly this data, then a
 * drive, then a register that takes a value, then a switch register, and at last the bare numbers.
 * FindRow returns the first match in family and row order, so both that order and the order of the
 * tries decide the words.
 */
#include "camera/frame_words.h"

#include <cstdio>
#include <cstring>

#include "camera/command_rows.h"
#include "camera/say.h"

namespace {

using command_rows::CommandRow;
using command_rows::DataByte;
using command_rows::Family;
using command_rows::Reads;

constexpr unsigned char kDriveActionMask = 0x0F;
constexpr unsigned char kDriveStopAction = 0;
constexpr const char kLevelSuffix[] = " level";

std::string ReadValue(const char* words, Reads reads, unsigned char data) {
    switch (reads) {
        case Reads::Number:
            return Say("%s %u", words, data);
        case Reads::Hex:
            return Say("%s 0x%02x", words, data);
        case Reads::OnOff:
            return Say("%s %s", words, data != 0 ? "on" : "off");
        case Reads::Bit7OnOff:
            return Say("%s %s", words, (data & 0x80) != 0 ? "on" : "off");
        case Reads::Shutter:
            // SetShutter sends setting 1 as 255, so 255 is turned back into 1 here.
            return Say("%s setting %u", words, data == 255 ? 1u : data);
        case Reads::Words:
        case Reads::Speed:
            break;
    }
    return words;
}

// Drive commands: the low nibble is the action, the high nibble the speed.
std::string ReadDrive(const Family& family, unsigned char command, unsigned char data) {
    const unsigned char action = data & kDriveActionMask;
    // Only the low nibble counts, so 0x00 and 0x30 both read as a stop, with no row looked up.
    if (action == kDriveStopAction) {
        return Say("%s stop", family.name);
    }
    for (std::size_t i = 0; i < family.rowCount; ++i) {
        const CommandRow& row = family.rows[i];
        // 0x31 splits into action 1 and speed 3. The action must match too, because the caller
        // found the family by command byte alone.
        if (row.command == command && row.data == DataByte::SpeedAction && row.operand == action) {
            return Say("%s, speed %u", row.words, static_cast<unsigned>(data >> 4));
        }
    }
    return Say("%s action 0x%02x", family.name, data);
}

template <typename Match>
const CommandRow* FindRow(Match match, const Family** family = nullptr) {
    for (const Family* f : command_rows::kFamilies) {
        for (std::size_t i = 0; i < f->rowCount; ++i) {
            if (match(f->rows[i])) {
                if (family != nullptr) {
                    *family = f;
                }
                return &f->rows[i];
            }
        }
    }
    return nullptr;
}

}  // namespace

std::string FrameMeaning(const unsigned char* frame, unsigned length) {
    // The length is tested first, so frame[0] is not read from an empty frame.
    if (length != 3 || frame[0] != command_rows::kCommandPrefix) {
        return "not a camera command";
    }
    const unsigned char command = frame[1];
    const unsigned char data = frame[2];
    // 1. A frame with a meaning of its own: a mode or a one-shot command.
    if (const CommandRow* row = FindRow([&](const CommandRow& r) {
            return r.command == command && r.data == DataByte::Fixed && r.words != nullptr &&
                   r.operand == data;
        })) {
        return row->words;
    }
    // 2. A drive, at any speed.
    const Family* family = nullptr;
    if (FindRow(
            [&](const CommandRow& r) {
                return r.command == command && r.data == DataByte::SpeedAction;
            },
            &family)) {
        return ReadDrive(*family, command, data);
    }
    // 3. A register that takes a value; a switch-or-level row's switch register too.
    if (const CommandRow* row = FindRow([&](const CommandRow& r) {
            return r.command == command && r.reads != Reads::Words && r.words != nullptr;
        })) {
        return ReadValue(row->words, row->reads, data);
    }
    // In a switch-or-level row, operand holds a second register rather than a data byte, so it is
    // compared with the command.
    if (const CommandRow* row = FindRow([&](const CommandRow& r) {
            return r.data == DataByte::SwitchOrLevel && r.operand == command;
        })) {
        // sizeof counts the terminating zero, so 7 - 1 = 6 characters are cut. The words of such a
        // row must end in this suffix; a text shorter than 6 would make the unsigned subtraction
        // wrap round.
        const std::string words(row->words, std::strlen(row->words) - (sizeof kLevelSuffix - 1));
        return ReadValue(words.c_str(), Reads::Bit7OnOff, data);
    }
    return Say("command 0x%02x, data 0x%02x", command, data);
}

std::string FrameHex(const unsigned char* frame, unsigned length) {
    std::string text;
    // Room for a space, two digits and the terminating zero.
    char pair[4];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", frame[i]);
        text += pair;
    }
    return text;
}
