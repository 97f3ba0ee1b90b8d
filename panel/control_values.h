#ifndef VV_PANEL_CONTROL_VALUES_H
#define VV_PANEL_CONTROL_VALUES_H

#include <gtkmm/label.h>
#include <gtkmm/range.h>

#include <algorithm>
#include <cstdint>

#include "camera/camera_settings.h"

// Slider positions arrive as doubles; the camera takes one byte. The adjustments keep the
// values in range, so these differ only in how a negative position would be read.

// Truncated toward zero as a signed number, low eight bits kept.
inline unsigned char SignedLowByte(double value) {
    return static_cast<unsigned char>(static_cast<std::int32_t>(value));
}

// Truncated toward zero as an unsigned number (negative gives 0), low eight bits kept.
inline unsigned char UnsignedLowByte(double value) {
    return value <= 0 ? 0 : static_cast<unsigned char>(static_cast<std::uint32_t>(value));
}

// A list's active row as the camera knows it: low eight bits, so "no row" (-1) becomes 255.
inline unsigned char RowIndex(int activeRowNumber) {
    return static_cast<unsigned char>(activeRowNumber);
}

// The speed lists start at speed 1; "no row" wraps round to speed 0, as it always has.
inline unsigned char SpeedOfRow(int activeRowNumber) {
    return static_cast<unsigned char>(RowIndex(activeRowNumber) + 1);
}

// Shows a number on a value readout. The buffer is cleared first because the conversion
// writes no terminating zero. A number wider than the buffer (a slider whose range the
// window file widens) shows as the widest that fits, since the conversion would write
// past the buffer.
inline void ShowNumber(Gtk::Label* label, unsigned int number) {
    constexpr unsigned kWidestThatFits = 9999;  // four digits and the terminating zero
    char text[5] = {};
    ConvertUint2string(std::min(number, kWidestThatFits), text);
    label->set_text(text);
}

// A slider whose byte is shown as it is and then sent, the status unheeded: the manual gain
// and the WDR and DNR levels.
inline void ShowAndSend(Gtk::Range* slider, Gtk::Label* readout,
                        unsigned char (*send)(unsigned char value)) {
    const unsigned char value = UnsignedLowByte(slider->get_value());
    ShowNumber(readout, value);
    send(value);
}

#endif
