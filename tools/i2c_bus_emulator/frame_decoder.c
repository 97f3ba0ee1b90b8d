/*
 * Puts one frame written to the camera into words. The frame is checked for its length and prefix,
 * its command byte is looked up in a table, and the meaning found there picks how the data byte is
 * worded. Each path ends in the one bounded print helper, whose return value is passed back
 * unchanged as the length of the words. Unknown commands and undefined data values are still
 * spelled out with their numbers, so they stay visible to the reader. Nothing is kept between
 * calls.
 */
#include "frame_decoder.h"

#include <stdarg.h>
#include <stdio.h>

enum {
    kCommandPrefix = 0xF2,
    kCommandFrameLength = 3,
    kLowNibble = 0x0F,
    kSwitchOn = 0x80,
    kSwitchOff = 0x00,
};

/* How the module reads the data byte of a command. */
enum DataMeaning {
    kNumber,           /* a plain decimal value */
    kHexByte,          /* a raw byte, clearer in hex (position halves, unnamed registers) */
    kOneOrZero,        /* 1 on, 0 off */
    kBit7Switch,       /* 0x80 on, 0x00 off */
    kZoomDrive,        /* low nibble the action, high nibble the speed */
    kFocus,            /* a focus mode, or a drive like the zoom's */
    kWhiteBalanceMode, /* automatic or manual gains */
    kWhiteBalancePush, /* push mode, or the push itself */
};

/* For zoom, focus and the two plain white balance rows the words are not printed: the code for
   those meanings carries its own text, so a change in the table alone does not show. */
struct CommandWords {
    unsigned char command;
    const char *words;
    enum DataMeaning meaning;
};

/* Every command byte the panel can send. An independent reading of the command set, kept apart
 * from camera/command_set.cpp and the camera module model as the tests' oracle: do not merge
 * them. 0x03, 0x26 and 0x33 have no caller and no known meaning, so they are shown as bare
 * registers. */
static const struct CommandWords kCommands[] = {
    {0x00, "zoom", kZoomDrive},
    {0x01, "zoom position high byte", kHexByte},
    {0x02, "zoom position low byte", kHexByte},
    {0x03, "zoom register 0x03 data", kHexByte},
    {0x04, "focus", kFocus},
    {0x10, "white balance", kWhiteBalanceMode},
    {0x11, "white balance: manual red gain", kNumber},
    {0x12, "white balance: manual blue gain", kNumber},
    {0x14, "white balance", kWhiteBalancePush},
    {0x20, "manual exposure", kOneOrZero},
    {0x21, "manual gain", kNumber},
    {0x22, "shutter", kNumber},
    {0x23, "iris", kNumber},
    {0x24, "wide dynamic range", kBit7Switch},
    {0x25, "noise reduction", kBit7Switch},
    {0x26, "exposure register 0x26 data", kHexByte},
    {0x27, "aperture gain", kNumber},
    {0x28, "wide dynamic range level", kNumber},
    {0x29, "noise reduction level", kNumber},
    {0x2A, "video mode", kNumber},
    {0x30, "mirror", kOneOrZero},
    {0x31, "flip", kOneOrZero},
    {0x32, "freeze", kOneOrZero},
    {0x33, "feature register 0x33 data", kHexByte},
    {0x34, "image stabilizer", kBit7Switch},
    {0x35, "image stabilizer level", kNumber},
    {0x36, "image stabilizer filter", kNumber},
};

/* The low nibble of a drive byte. Only the zoom knows the go-to-position value; for focus it ends
   up as an undefined action. */
enum DriveAction { kActionStop = 0, kActionIn = 1, kActionOut = 2, kActionGoToPosition = 3 };

enum {
    kFocusMode0 = 0xFF,
    kFocusMode1 = 0xC0,
    kFocusMode2 = 0x80,
    kWhiteBalanceAutomatic = 0x00,
    kWhiteBalanceManualGains = 0x01,
    kWhiteBalancePushMode = 0x02,
    kWhiteBalancePushTrigger = 0xA5,
};

static size_t Say(char *text, size_t capacity, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Prints into text and returns the length that really fits, not the length vsnprintf wanted: "zoom
   stop" with capacity 8 leaves "zoom st" and returns 7. */
static size_t Say(char *text, size_t capacity, const char *format, ...) {
    /* Without this, capacity - 1 below would wrap to a huge length, and text[0] would have no
       room. */
    if (capacity == 0) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, capacity, format, args);
    va_end(args);
    /* After a formatting error the buffer's contents cannot be relied on, so the text is made
       empty to match the returned 0. */
    if (n < 0) {
        text[0] = '\0';
        return 0;
    }
    return (size_t)n < capacity ? (size_t)n : capacity - 1;
}

/* Stop and go-to-position carry speed 0; a speed there is shown rather than hidden. */
static size_t SayDrive(char *text, size_t capacity, const char *what, const char *in,
                       const char *out, unsigned data) {
    /* 0x31 splits into action 1 and speed 3, which reads "zoom in, speed 3" for the zoom and
       "focus tele, speed 3" for focus. */
    unsigned action = data & kLowNibble;
    unsigned speed = data >> 4;
    switch (action) {
        case kActionIn:
            return Say(text, capacity, "%s %s, speed %u", what, in, speed);
        case kActionOut:
            return Say(text, capacity, "%s %s, speed %u", what, out, speed);
        case kActionStop:
            return speed == 0 ? Say(text, capacity, "%s stop", what)
                              : Say(text, capacity, "%s stop, speed %u", what, speed);
        default:
            return Say(text, capacity, "%s action %u (undefined), speed %u", what, action, speed);
    }
}

static size_t SayZoomDrive(char *text, size_t capacity, unsigned data) {
    /* Must be caught before SayDrive, which would call action 3 undefined: 0x03 gives "zoom go to
       position". */
    if ((data & kLowNibble) == kActionGoToPosition) {
        unsigned speed = data >> 4;
        return speed == 0 ? Say(text, capacity, "zoom go to position")
                          : Say(text, capacity, "zoom go to position, speed %u", speed);
    }
    return SayDrive(text, capacity, "zoom", "in", "out", data);
}

static size_t SayFocus(char *text, size_t capacity, unsigned data) {
    /* The whole byte is compared first because two of the modes also look like drives: 0xC0 would
       otherwise read as a stop with speed 12. */
    switch (data) {
        case kFocusMode0:
            return Say(text, capacity, "focus mode 0");
        case kFocusMode1:
            return Say(text, capacity, "focus mode 1 (manual, buttons)");
        case kFocusMode2:
            return Say(text, capacity, "focus mode 2");
        default:
            return SayDrive(text, capacity, "focus", "tele", "wide", data);
    }
}

static size_t SayCommand(char *text, size_t capacity, const struct CommandWords *c, unsigned data) {
    switch (c->meaning) {
        case kNumber:
            return Say(text, capacity, "%s %u", c->words, data);
        case kHexByte:
            return Say(text, capacity, "%s 0x%02x", c->words, data);
        case kOneOrZero:
            if (data <= 1) {
                return Say(text, capacity, "%s %s", c->words, data ? "on" : "off");
            }
            return Say(text, capacity, "%s value %u (neither on nor off)", c->words, data);
        case kBit7Switch:
            /* Only the two exact values count, so 0x01 is shown as neither on nor off, although
               its bit 7 is clear. */
            if (data == kSwitchOn || data == kSwitchOff) {
                return Say(text, capacity, "%s %s", c->words, data ? "on" : "off");
            }
            return Say(text, capacity, "%s switch 0x%02x (neither on nor off)", c->words, data);
        case kZoomDrive:
            return SayZoomDrive(text, capacity, data);
        case kFocus:
            return SayFocus(text, capacity, data);
        case kWhiteBalanceMode:
            if (data == kWhiteBalanceAutomatic) {
                return Say(text, capacity, "white balance: automatic");
            }
            if (data == kWhiteBalanceManualGains) {
                return Say(text, capacity, "white balance: manual gains");
            }
            return Say(text, capacity, "white balance: mode 0x%02x (undefined)", data);
        case kWhiteBalancePush:
            if (data == kWhiteBalancePushMode) {
                return Say(text, capacity, "white balance: push mode");
            }
            if (data == kWhiteBalancePushTrigger) {
                return Say(text, capacity, "white balance: push");
            }
            return Say(text, capacity, "white balance: push register 0x%02x (undefined)", data);
    }
    /* Reached only if meaning holds none of the listed values, since each case returns by itself. */
    return Say(text, capacity, "command 0x%02x data 0x%02x", c->command, data);
}

size_t DescribeCameraFrame(const unsigned char *frame, size_t length, char *text, size_t capacity) {
    /* The length is tested first, so frame is not read when it is empty, and the reads of frame[1]
       and frame[2] below stay in bounds. */
    if (length != kCommandFrameLength || frame[0] != kCommandPrefix) {
        return Say(text, capacity, "not a camera command");
    }
    /* The first match wins, so a second row with the same command byte would never be used. */
    for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; ++i) {
        if (kCommands[i].command == frame[1]) {
            return SayCommand(text, capacity, &kCommands[i], frame[2]);
        }
    }
    return Say(text, capacity, "unknown command 0x%02x data 0x%02x", frame[1], frame[2]);
}
