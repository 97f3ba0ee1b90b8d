/*
 * Checks the words DescribeCameraFrame writes into a caller's buffer for the bytes of a camera
 * frame. A table of frames and expected sentences goes through Describe, which also compares the
 * returned length with the text. A second test calls the function directly, with a buffer too
 * small for the sentence and with one of size zero.
 */
#include "tools/i2c_bus_emulator/frame_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Describe(const std::vector<unsigned char>& frame) {
    // Larger than the longest sentence in the table; a sentence cut to fit would no longer match
    // its row.
    char text[128];
    const std::size_t n = DescribeCameraFrame(frame.data(), frame.size(), text, sizeof text);
    EXPECT_EQ(n, std::strlen(text)) << "The returned length is not the length of the words";
    return text;
}

TEST(FrameDecoder, NamesEveryCommandTheWayTheModuleReadsIt) {
    // A drive byte of 0x31 splits into action 1 and speed 3. Speed 0 is left out of the words, so
    // 0x00 is plain "zoom stop" while 0x30 is "zoom stop, speed 3". Levels use the whole byte:
    // 0x85 is 133.
    const struct {
        std::vector<unsigned char> frame;
        const char* words;
    } cases[] = {
        // Zoom drive: low nibble the action, high nibble the speed.
        {{0xF2, 0x00, 0x31}, "zoom in, speed 3"},
        {{0xF2, 0x00, 0x32}, "zoom out, speed 3"},
        {{0xF2, 0x00, 0xF1}, "zoom in, speed 15"},
        {{0xF2, 0x00, 0x00}, "zoom stop"},
        {{0xF2, 0x00, 0x03}, "zoom go to position"},
        {{0xF2, 0x00, 0x30}, "zoom stop, speed 3"},
        {{0xF2, 0x00, 0x35}, "zoom action 5 (undefined), speed 3"},
        {{0xF2, 0x01, 0x3F}, "zoom position high byte 0x3f"},
        {{0xF2, 0x02, 0xFF}, "zoom position low byte 0xff"},
        {{0xF2, 0x03, 0xC0}, "zoom register 0x03 data 0xc0"},
        // Focus: three modes, and a drive like the zoom's.
        {{0xF2, 0x04, 0xFF}, "focus mode 0"},
        {{0xF2, 0x04, 0xC0}, "focus mode 1 (manual, buttons)"},
        {{0xF2, 0x04, 0x80}, "focus mode 2"},
        {{0xF2, 0x04, 0x31}, "focus tele, speed 3"},
        {{0xF2, 0x04, 0x12}, "focus wide, speed 1"},
        {{0xF2, 0x04, 0x00}, "focus stop"},
        {{0xF2, 0x10, 0x00}, "white balance: automatic"},
        {{0xF2, 0x10, 0x01}, "white balance: manual gains"},
        {{0xF2, 0x14, 0x02}, "white balance: push mode"},
        {{0xF2, 0x14, 0xA5}, "white balance: push"},
        {{0xF2, 0x11, 0x14}, "white balance: manual red gain 20"},
        {{0xF2, 0x12, 0x07}, "white balance: manual blue gain 7"},
        {{0xF2, 0x20, 0x01}, "manual exposure on"},
        {{0xF2, 0x20, 0x00}, "manual exposure off"},
        {{0xF2, 0x21, 0xC8}, "manual gain 200"},
        {{0xF2, 0x22, 0xFF}, "shutter 255"},
        {{0xF2, 0x23, 0x0D}, "iris 13"},
        {{0xF2, 0x2A, 0x03}, "video mode 3"},
        // The switch and level registers that selectors 0x38 and 0x39 share.
        {{0xF2, 0x24, 0x80}, "wide dynamic range on"},
        {{0xF2, 0x24, 0x00}, "wide dynamic range off"},
        {{0xF2, 0x24, 0x05}, "wide dynamic range switch 0x05 (neither on nor off)"},
        {{0xF2, 0x28, 0x05}, "wide dynamic range level 5"},
        {{0xF2, 0x25, 0x80}, "noise reduction on"},
        {{0xF2, 0x25, 0x00}, "noise reduction off"},
        {{0xF2, 0x29, 0x85}, "noise reduction level 133"},
        {{0xF2, 0x26, 0x09}, "exposure register 0x26 data 0x09"},
        {{0xF2, 0x27, 0x02}, "aperture gain 2"},
        {{0xF2, 0x30, 0x01}, "mirror on"},
        {{0xF2, 0x30, 0x02}, "mirror value 2 (neither on nor off)"},
        {{0xF2, 0x31, 0x00}, "flip off"},
        {{0xF2, 0x32, 0x01}, "freeze on"},
        {{0xF2, 0x33, 0x01}, "feature register 0x33 data 0x01"},
        {{0xF2, 0x34, 0x80}, "image stabilizer on"},
        {{0xF2, 0x34, 0x00}, "image stabilizer off"},
        {{0xF2, 0x35, 0x02}, "image stabilizer level 2"},
        {{0xF2, 0x36, 0x03}, "image stabilizer filter 3"},
        {{0xF2, 0x40, 0x07}, "unknown command 0x40 data 0x07"},
        // Anything but three bytes behind the prefix.
        {{}, "not a camera command"},
        {{0xF2, 0x00}, "not a camera command"},
        {{0xF2, 0x00, 0x31, 0x00}, "not a camera command"},
        {{0xF1, 0x00, 0x31}, "not a camera command"},
    };
    // EXPECT lets the remaining rows run after a mismatch, so one pass shows every wrong sentence.
    for (const auto& c : cases) {
        EXPECT_EQ(Describe(c.frame), c.words);
    }
}

TEST(FrameDecoder, CutsItsWordsToTheBufferAndAlwaysTerminates) {
    const unsigned char frame[] = {0xF2, 0x00, 0x31};
    // Room for seven characters and the terminator. "zoom in, speed 3" has 16 characters and is
    // cut to "zoom in"; the result is the 7 characters written, not the full length as snprintf
    // would return.
    char text[8];
    // Filled with a non-zero byte so that a missing terminator would show in the comparison.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(DescribeCameraFrame(frame, sizeof frame, text, sizeof text), 7u);
    EXPECT_STREQ(text, "zoom in");

    // With size 0 there is no room even for a terminator, so the byte must stay as it was and the
    // length is 0.
    char untouched = 'x';
    EXPECT_EQ(DescribeCameraFrame(frame, sizeof frame, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x') << "Wrote into a buffer of no size";
}

}  // namespace
