/*
 * Checks that the start-up defaults and the number conversion write exactly the bytes they should.
 * The buffers are filled with known values beforehand, so a stray write, a missing write or an
 * added terminating zero shows up as a changed or leftover byte.
 */
#include "camera/camera_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kGuard = 0xA5;

TEST(CameraSettings, StartUpDefaultsFillIndices0To13AndNothingElse) {
    // One guard byte on each side of the 14 the caller owns; the array starts out scrambled
    // so that no default can come from what was already there.
    unsigned char buffer[1 + kDefaultValueCount + 1];
    for (unsigned i = 0; i < sizeof buffer; ++i) {
        // Gives the bytes 0xC0 to 0xCF in mixed order. None of them is an expected default, so an
        // index the function skips fails the comparison.
        buffer[i] = static_cast<unsigned char>(0xC3 ^ i);
    }
    // Set after the loop, which would otherwise overwrite both guards.
    buffer[0] = kGuard;
    buffer[sizeof buffer - 1] = kGuard;

    EXPECT_EQ(LoadDefaultValuesAtStartUp(buffer + 1), 0);

    const std::vector<unsigned char> expected = {0, 3, 3, 32, 0, 32, 1, 1, 64, 64, 2, 2, 2, 3};
    EXPECT_EQ(std::vector<unsigned char>(buffer + 1, buffer + 1 + kDefaultValueCount), expected);
    EXPECT_EQ(buffer[0], kGuard) << "Wrote before the array";
    EXPECT_EQ(buffer[sizeof buffer - 1], kGuard) << "Wrote past index 13";
}

TEST(CameraSettings, ConvertWritesTheDigitsAndLeavesTheNextByteAlone) {
    const struct {
        unsigned value;
        const char* digits;
    } cases[] = {{0, "0"},     {7, "7"},       {10, "10"},
                 {320, "320"}, {9999, "9999"}, {1000000, "1000000"}};
    for (const auto& c : cases) {
        // Room for the seven digits of 1000000 and the byte after them, which must still be 'x'.
        // The conversion adds no terminating zero, so the text is compared by length.
        char buffer[9];
        std::memset(buffer, 'x', sizeof buffer);
        ConvertUint2string(c.value, buffer);
        const std::size_t n = std::strlen(c.digits);
        EXPECT_EQ(std::string(buffer, n), c.digits) << "for " << c.value;
        EXPECT_EQ(buffer[n], 'x') << "the byte after the digits of " << c.value << " changed";
    }
}

TEST(CameraSettings, EveryValueUpTo9999ReadsBackAsItsDecimalTextFromAClearedFiveByteBuffer) {
    for (unsigned value = 0; value <= 9999; ++value) {
        char buffer[5] = {};
        ConvertUint2string(value, buffer);
        // strnlen keeps the read inside the buffer even if all five bytes were written. The
        // separate look at the last byte catches a write there that the text comparison could
        // miss, as when a short number is followed by a zero and then a stray byte.
        if (std::string(buffer, strnlen(buffer, sizeof buffer)) != std::to_string(value) ||
            buffer[4] != '\0') {
            ADD_FAILURE() << value << " read back as \"" << std::string(buffer, sizeof buffer)
                          << '"';
        }
    }
}

}  // namespace
