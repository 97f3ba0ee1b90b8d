/*
 * Puts camera frames and transport failures into words for the person at the terminal. WatchFrames
 * sets the two flags and installs OnFrame, which then keeps each frame's bytes and meaning as the
 * last frame, prints them if asked, and tells the link whether to send. FrameMeaning tries the
 * most specific reading first and falls back to the bare bytes. BusFailure stands apart from that
 * path: it picks its advice from the stage that failed and the errno, and names the bus path and
 * address set at that moment. The flags and the last frame are shared by the whole process.
 */
#include "bus_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "i2c_transport.h"

namespace {

bool showFrames = false;
bool sendFrames = true;
std::string lastFrame;

std::string Hex(const unsigned char* bytes, unsigned length) {
    std::string text;
    // Room for a space, two hex digits and the closing zero.
    char pair[4];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += pair;
    }
    return text;
}

bool OnFrame(const unsigned char* frame, unsigned char length) {
    lastFrame = Hex(frame, length) + "  " + FrameMeaning(frame, length);
    if (showFrames) {
        std::printf("%s\n", lastFrame.c_str());
        // Flushed so that the line is out before the transfer starts, even when the output goes to
        // a pipe.
        std::fflush(stdout);
    }
    // false holds the frame back, though it has already been kept and shown.
    return sendFrames;
}

// Frames whose data byte is a word of its own: modes and one-shot commands.
struct WordedFrame {
    unsigned char command;
    unsigned char data;
    const char* words;
};

// clang-format off
constexpr WordedFrame kWordedFrames[] = {
    {0x00, 0x03, "zoom: go to position"},
    {0x04, 0xFF, "focus mode: automatic"},
    {0x04, 0xC0, "focus mode: manual"},
    {0x04, 0x80, "focus mode: other"},
    {0x10, 0x00, "white balance: automatic"},
    {0x10, 0x01, "white balance: manual"},
    {0x14, 0x02, "white balance: one-push"},
    {0x14, 0xA5, "white balance: push"},
};
// clang-format on

enum class Reads { Number, Hex, OnOff, Bit7OnOff, Shutter };

// One row for each command byte; reads picks how the data byte is shown. Bit7OnOff looks at the
// top bit alone, so 0x80 is on and 0x7f is off, while OnOff takes any nonzero byte as on.
struct Register {
    unsigned char command;
    const char* words;
    Reads reads;
};

// The words the operations use for a value, by command byte; the drives of zoom (0x00) and
// focus (0x04) are worded below.
constexpr Register kRegisters[] = {
    {0x01, "zoom position, high byte", Reads::Hex},
    {0x02, "zoom position, low byte", Reads::Hex},
    {0x03, "zoom register 0x03,", Reads::Hex},
    {0x11, "white balance: red gain", Reads::Number},
    {0x12, "white balance: blue gain", Reads::Number},
    {0x20, "manual exposure", Reads::OnOff},
    {0x21, "exposure gain", Reads::Number},
    {0x22, "shutter", Reads::Shutter},
    {0x23, "iris", Reads::Number},
    {0x24, "wide dynamic range", Reads::Bit7OnOff},
    {0x25, "noise reduction", Reads::Bit7OnOff},
    {0x26, "exposure register 0x26,", Reads::Hex},
    {0x27, "aperture gain", Reads::Number},
    {0x28, "wide dynamic range level", Reads::Number},
    {0x29, "noise reduction level", Reads::Number},
    {0x2A, "video mode", Reads::Number},
    {0x30, "mirror", Reads::OnOff},
    {0x31, "flip", Reads::OnOff},
    {0x32, "freeze", Reads::OnOff},
    {0x33, "feature register 0x33,", Reads::Hex},
    {0x34, "stabilizer", Reads::Bit7OnOff},
    {0x35, "stabilizer level", Reads::Number},
    {0x36, "stabilizer filter", Reads::Number},
};

// Declared apart from its definition because GCC does not accept the attribute on a definition. It
// lets the compiler check the arguments against the format.
std::string Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Say(const char* format, ...) {
    // vsnprintf cuts a longer message, for instance one with a very long device path, and still
    // ends it with a zero.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Drive commands: the low nibble is the action, the high nibble the speed.
std::string Drive(const char* what, const char* first, const char* second, unsigned char data) {
    // For 0x31 the speed is 3 and the action 1, so zoom reads "zoom in, speed 3". A stop leaves
    // the speed out, and an unknown action shows the whole byte.
    const unsigned speed = data >> 4;
    switch (data & 0x0F) {
        case 0:
            return Say("%s stop", what);
        case 1:
            return Say("%s %s, speed %u", what, first, speed);
        case 2:
            return Say("%s %s, speed %u", what, second, speed);
        default:
            return Say("%s action 0x%02x", what, data);
    }
}

// The bus number of an i2c-dev path, for i2cdetect's command line; empty for another path.
std::string BusNumber() {
    const char* prefix = "/dev/i2c-";
    const std::size_t length = std::strlen(prefix);
    // "/dev/i2c-1" gives "1"; the bare prefix with nothing after it counts as no bus.
    if (std::strncmp(busDevicePath, prefix, length) == 0 && busDevicePath[length] != '\0') {
        return busDevicePath + length;
    }
    return "";
}

std::string I2cdetectHint(const char* what) {
    const std::string bus = BusNumber();
    // For bus 1 this gives " ('i2cdetect -y 1' ...)". The leading space lets it follow a sentence
    // directly, and it vanishes when the path has no bus number.
    return bus.empty() ? "" : Say(" ('i2cdetect -y %s' %s)", bus.c_str(), what);
}

}  // namespace

// Replaces whatever hook was set before. Call it ahead of the first transfer, since earlier frames
// are neither shown nor held back.
void WatchFrames(bool show, bool send) {
    showFrames = show;
    sendFrames = send;
    beforeEachWrite = OnFrame;
}

const std::string& LastFrame() { return lastFrame; }

std::string FrameMeaning(const unsigned char* frame, unsigned length) {
    // The length is tested first, so frame[0] is not read from an empty frame.
    if (length != 3 || frame[0] != 0xF2) {
        return "not a camera command";
    }
    const unsigned char command = frame[1];
    const unsigned char data = frame[2];
    // Must come before the drives: 0x04 with 0xC0 has a low nibble of 0 and would otherwise read
    // as "focus stop" instead of manual mode.
    for (const WordedFrame& w : kWordedFrames) {
        if (w.command == command && w.data == data) {
            return w.words;
        }
    }
    if (command == 0x00) {
        return Drive("zoom", "in", "out", data);
    }
    if (command == 0x04) {
        return Drive("focus", "tele", "wide", data);
    }
    for (const Register& r : kRegisters) {
        if (r.command != command) {
            continue;
        }
        // There is no default, so a compiler can warn when a new Reads value has no case here.
        switch (r.reads) {
            case Reads::Number:
                return Say("%s %u", r.words, data);
            case Reads::Hex:
                return Say("%s 0x%02x", r.words, data);
            case Reads::OnOff:
                return Say("%s %s", r.words, data != 0 ? "on" : "off");
            case Reads::Bit7OnOff:
                return Say("%s %s", r.words, (data & 0x80) != 0 ? "on" : "off");
            case Reads::Shutter:
                // The byte 255 is shown as setting 1; other bytes are shown as their own number.
                return data == 255 ? Say("%s setting 1", r.words)
                                   : Say("%s setting %u", r.words, data);
        }
    }
    // A command without a row still shows its bytes: 0x50 with 0x07 gives "command 0x50, data
    // 0x07".
    return Say("command 0x%02x, data 0x%02x", command, data);
}

// error is the errno saved when the transfer failed; a later system call may have changed errno
// itself.
std::string BusFailure(unsigned char status, int error) {
    const char* device = busDevicePath;
    const int address = deviceAddress;
    switch (status) {
        case kStatusOpenFailed:
            if (error == ENOENT) {
                // Only the default bus leads to the advice to enable I2C. Another path is more
                // likely a wrong name, so the message points to the list of buses, or shows a
                // sample path if the name has no bus number.
                if (std::strcmp(device, kBusDevice) == 0) {
                    return Say(
                        "no %s: I2C is not enabled; enable it with 'sudo raspi-config' "
                        "(Interface Options, I2C) and reboot",
                        device);
                }
                return Say("no %s: no such I2C bus%s", device,
                           BusNumber().empty() ? "; name one such as /dev/i2c-1"
                                               : " ('i2cdetect -l' lists the buses)");
            }
            if (error == EACCES || error == EPERM) {
                return Say(
                    "permission denied on %s: add the user to the i2c group "
                    "('sudo adduser $USER i2c'), then log out and in again",
                    device);
            }
            if (error == EBUSY) {
                return Say("bus busy: %s is held by another program; try again when it is done",
                           device);
            }
            return Say("cannot open %s: %s", device, std::strerror(error));
        case kStatusSlaveSelectFailed:
            if (error == EBUSY) {
                // The hint's temporary string lives until Say returns, so its c_str() stays valid;
                // a std::string itself cannot pass through the variable arguments.
                return Say(
                    "bus busy: address 0x%02x on %s is claimed by a kernel driver%s; "
                    "unload that driver or use another --address",
                    address, device, I2cdetectHint("shows it as UU").c_str());
            }
            // The path opened, but it does not understand the I2C address request, as with an
            // ordinary file or another kind of device.
            if (error == ENOTTY || error == EINVAL) {
                return Say("%s is not an I2C bus device; name one such as /dev/i2c-1", device);
            }
            return Say("cannot select address 0x%02x on %s: %s", address, device,
                       std::strerror(error));
        case kStatusWriteFailed:
            // No errno means the write itself did not fail but took fewer bytes than it was given.
            if (error == 0) {
                return Say(
                    "short write to address 0x%02x on %s: the module took only part of "
                    "the command; check the wiring and its power, then try again",
                    address, device);
            }
            // Linux bus drivers differ in which of these two they return when no device
            // acknowledges.
            if (error == EREMOTEIO || error == ENXIO) {
                return Say(
                    "no acknowledge from address 0x%02x on %s: is the camera module "
                    "connected and powered, and is 0x%02x its address?%s",
                    address, device, address,
                    I2cdetectHint("lists the addresses that answer").c_str());
            }
            if (error == EAGAIN || error == ETIMEDOUT || error == EBUSY) {
                return Say(
                    "bus busy: the write to address 0x%02x on %s timed out; check that "
                    "nothing else holds the bus lines, then try again",
                    address, device);
            }
            return Say("writing to address 0x%02x on %s failed: %s", address, device,
                       std::strerror(error));
        // Also catches a success status, so call this only after a failure.
        default:
            return Say("the camera link returned status 0x%02x", status);
    }
}
