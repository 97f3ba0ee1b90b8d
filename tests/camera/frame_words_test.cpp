// The meaning of a frame in words, read from the command rows: what lensctl's -v and
// --dry-run print and what a service reports.
#include "camera/frame_words.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct WordsCase {
    std::vector<unsigned char> frame;
    const char* words;
};

const WordsCase kCases[] = {
    // Drives: the speed in the high nibble, the action in the low one.
    {{0xF2, 0x00, 0x31}, "zoom in, speed 3"},
    {{0xF2, 0x00, 0xF2}, "zoom out, speed 15"},
    {{0xF2, 0x00, 0x00}, "zoom stop"},
    {{0xF2, 0x00, 0x30}, "zoom stop"},
    {{0xF2, 0x00, 0x35}, "zoom action 0x35"},
    {{0xF2, 0x04, 0x21}, "focus tele, speed 2"},
    {{0xF2, 0x04, 0x12}, "focus wide, speed 1"},
    {{0xF2, 0x04, 0x00}, "focus stop"},
    // Fixed frames, among them the focus modes that share the drive's command byte.
    {{0xF2, 0x00, 0x03}, "zoom: go to position"},
    {{0xF2, 0x04, 0xFF}, "focus mode: automatic"},
    {{0xF2, 0x04, 0xC0}, "focus mode: manual"},
    {{0xF2, 0x04, 0x80}, "focus mode: other"},
    {{0xF2, 0x10, 0x01}, "white balance: manual"},
    {{0xF2, 0x14, 0x02}, "white balance: one-push"},
    {{0xF2, 0x14, 0xA5}, "white balance: push"},
    // Values, each way a value reads.
    {{0xF2, 0x01, 0x1F}, "zoom position, high byte 0x1f"},
    {{0xF2, 0x03, 0xC0}, "zoom register 0x03, 0xc0"},
    {{0xF2, 0x11, 0x0C}, "white balance: red gain 12"},
    {{0xF2, 0x20, 0x01}, "manual exposure on"},
    {{0xF2, 0x22, 0xFF}, "shutter setting 1"},
    {{0xF2, 0x22, 0x02}, "shutter setting 2"},
    {{0xF2, 0x24, 0x80}, "wide dynamic range on"},
    {{0xF2, 0x25, 0x00}, "noise reduction off"},
    {{0xF2, 0x28, 0x7F}, "wide dynamic range level 127"},
    {{0xF2, 0x34, 0x80}, "stabilizer on"},
    {{0xF2, 0x33, 0x01}, "feature register 0x33, 0x01"},
    {{0xF2, 0x36, 0x03}, "stabilizer filter 3"},
    // Frames no row makes.
    {{0xF2, 0x10, 0x05}, "command 0x10, data 0x05"},
    {{0xF2, 0x7E, 0x00}, "command 0x7e, data 0x00"},
    {{0xF1, 0x00, 0x31}, "not a camera command"},
    {{0xF2, 0x00}, "not a camera command"},
};

TEST(FrameWords, EachFrameReadsAsItsRowSaysAndOthersAsBytes) {
    for (const WordsCase& c : kCases) {
        EXPECT_EQ(FrameMeaning(c.frame.data(), static_cast<unsigned>(c.frame.size())), c.words)
            << FrameHex(c.frame.data(), static_cast<unsigned>(c.frame.size()));
    }
}

TEST(FrameWords, BytesAreShownAsTheBusLogShowsThem) {
    const unsigned char frame[] = {0xF2, 0x0A, 0xFF};
    EXPECT_EQ(FrameHex(frame, 3), "f2 0a ff");
}

}  // namespace
