#include <glib.h>

#include "camera_settings.h"
#include "command_set.h"
#include "control_values.h"
#include "widgets.h"

namespace {

constexpr unsigned char kZoomIn = 0x01;
constexpr unsigned char kZoomOut = 0x02;
constexpr unsigned char kZoomStop = 0x03;
constexpr unsigned char kZoomGoToPosition = 0x06;
constexpr unsigned char kZoomPositionHigh = 0x07;
constexpr unsigned char kZoomPositionLow = 0x08;
constexpr unsigned char kFocusModeRow0 = 0x10;
constexpr unsigned char kFocusModeRow2 = 0x11;
constexpr unsigned char kFocusTele = 0x12;
constexpr unsigned char kFocusWide = 0x13;
constexpr unsigned char kFocusStop = 0x14;
constexpr unsigned char kFocusModeRow1 = 0x15;

constexpr unsigned char kZoomModePositioning = 2;
constexpr unsigned char kFocusModeButtons = 1;

constexpr int kZoomPositionMask = 0x3FFF;
constexpr int kZoomLabelCapFrom = 16370;  // 16371..16383 would otherwise show 321
constexpr unsigned kZoomLabelCap = 320;
constexpr int kZoomLabelDivisor = 51;

void ReportFailure(const char* format, unsigned char status) {
    if (status != 0) {
        g_print(format, status);
    }
}

}  // namespace

void Widgets::on_btn_zoom_in_clicked() {
    ReportFailure(" An error occured in Zoom-In call function %x: \n",
                  I2C_Zoom_Fuction(kZoomIn, zoomSpeed, nullptr));
}

void Widgets::on_btn_zoom_out_clicked() {
    ReportFailure(" An error occured in Zoom-Out call function %x: \n",
                  I2C_Zoom_Fuction(kZoomOut, zoomSpeed, nullptr));
}

void Widgets::on_btn_zoom_stop_clicked() {
    ReportFailure(" An error occured in Zoom-Stop call function %x: \n",
                  I2C_Zoom_Fuction(kZoomStop, zoomSpeed, nullptr));
}

void Widgets::on_btn_focus_tele_clicked() {
    ReportFailure(" An error occured in Focus-In call function %x: \n",
                  I2C_Focus_Fuction(kFocusTele, focusSpeed, nullptr));
}

void Widgets::on_btn_focus_wide_clicked() {
    ReportFailure(" An error occured in Focus-Out call function %x: \n",
                  I2C_Focus_Fuction(kFocusWide, focusSpeed, nullptr));
}

void Widgets::on_btn_focus_stop_clicked() {
    ReportFailure(" An error occured in Focus-Stop call function %x: \n",
                  I2C_Focus_Fuction(kFocusStop, focusSpeed, nullptr));
}

// A new speed takes effect with the next drive command; nothing is sent now.
void Widgets::on_comboboxtxt_zoom_speed_changed() {
    zoomSpeed =
        static_cast<unsigned char>(RowIndex(comboboxtxt_zoom_speed->get_active_row_number()) + 1);
}

void Widgets::on_comboboxtxt_focus_speed_changed() {
    focusSpeed =
        static_cast<unsigned char>(RowIndex(comboboxtxt_focus_speed->get_active_row_number()) + 1);
}

void Widgets::on_scrb_zoom_pos_value_changed() {
    const int value = static_cast<int>(scrb_zoom_pos->get_value());
    unsigned shown = value > kZoomLabelCapFrom ? kZoomLabelCap : value / kZoomLabelDivisor;
    if (shown == 0) {
        shown = 1;
    }
    ShowNumber(lbl_zoom_pos_value, shown);

    const int position = value & kZoomPositionMask;
    zoomPos = static_cast<std::uint16_t>(position);
    unsigned char high = static_cast<unsigned char>(position >> 8);
    unsigned char low = static_cast<unsigned char>(position & 0xFF);
    // Sent on every change, unmerged: the module follows the drag as it happens.
    I2C_Zoom_Fuction(kZoomPositionHigh, zoomSpeed, &high);
    I2C_Zoom_Fuction(kZoomPositionLow, zoomSpeed, &low);
}

void Widgets::on_btn_go_to_pos_clicked() {
    if (zoomMode == kZoomModePositioning) {
        unsigned char unused = 0;
        I2C_Zoom_Fuction(kZoomGoToPosition, zoomSpeed, &unused);
    }
}

void Widgets::on_comboboxtxt_zoom_mode_changed() {
    zoomMode = RowIndex(comboboxtxt_zoom_mode->get_active_row_number());
    Set_Gui_controls_ZoomMode();
}

void Widgets::on_comboboxtxt_focus_mode_changed() {
    focusMode = RowIndex(comboboxtxt_focus_mode->get_active_row_number());
    Set_Gui_controls_FocusMode();
    switch (focusMode) {
        case 0:
            I2C_Focus_Fuction(kFocusModeRow0, focusSpeed, nullptr);
            break;
        case 1:
            I2C_Focus_Fuction(kFocusModeRow1, focusSpeed, nullptr);
            break;
        case 2:
            I2C_Focus_Fuction(kFocusModeRow2, focusSpeed, nullptr);
            break;
        default:
            break;
    }
}

void Widgets::Set_Gui_controls_ZoomMode() {
    if (zoomMode <= 2) {
        const bool positioning = zoomMode == kZoomModePositioning;
        scrb_zoom_pos->set_sensitive(positioning);
        btn_zoom_in->set_sensitive(!positioning);
        btn_zoom_out->set_sensitive(!positioning);
        btn_zoom_stop->set_sensitive(!positioning);
        comboboxtxt_zoom_speed->set_sensitive(!positioning);
        btn_go_to_pos->set_sensitive(positioning);
    }
    // Nothing in this program takes snapshots from the panel: the button stays greyed.
    btn_snapshot->set_sensitive(false);
}

void Widgets::Set_Gui_controls_FocusMode() {
    if (focusMode > 2) {
        return;
    }
    const bool buttons = focusMode == kFocusModeButtons;
    btn_focus_tele->set_sensitive(buttons);
    btn_focus_wide->set_sensitive(buttons);
    btn_focus_stop->set_sensitive(buttons);
    comboboxtxt_focus_speed->set_sensitive(buttons);
}
