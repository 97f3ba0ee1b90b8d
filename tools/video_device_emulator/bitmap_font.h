#ifndef VV_VIDEO_DEVICE_EMULATOR_BITMAP_FONT_H
#define VV_VIDEO_DEVICE_EMULATOR_BITMAP_FONT_H

// A 5 x 7 pixel font for the status bar and the scene's small text: the emulator is preloaded
// into programs that bring their own drawing libraries, so it carries its own letters.
// Upper-case letters, digits and the few signs the status line uses; lower case is drawn as
// upper case and anything else as a question mark.

#include <cstdint>

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = kGlyphWidth + 1;  // one blank column between letters

// Row `row` (0 at the top) of the glyph for `c`: bit 4 is the leftmost pixel.
std::uint8_t GlyphRow(char c, int row);

inline bool GlyphPixel(char c, int column, int row) {
    return column >= 0 && column < kGlyphWidth && row >= 0 && row < kGlyphHeight &&
           ((GlyphRow(c, row) >> (kGlyphWidth - 1 - column)) & 1u) != 0;
}

#endif
