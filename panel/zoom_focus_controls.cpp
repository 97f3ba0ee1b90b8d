/*
 * Handles zoom and focus: the drive buttons send a command at once and report a failed status,
 * while the lists and the position slider pass on settings. The mode variables zoomMode and
 * focusMode, not the lists, decide which controls can be used, so a mode handler sets the mode
 * before it refreshes the window. Start-up calls the same two refresh methods.
 */
#include "camera/camera_settings.h"
#include "panel/control_values.h"
#include "panel/failure_report.h"
#include "camera/operations.h"
#include "panel/widgets.h"

namespace {

constexpr unsigned char kZoomModePositioning = 2;
constexpr unsigned char kFocusModeButtons = 1;

constexpr int kZoomLabelCapFrom = 16370;  // 16371..16383 would otherwise show 321
constexpr unsigned kZoomLabelCap = 320;
constexpr int kZoomLabelDivisor = 51;

// The readout runs from 1 to 320 over the slider's 0 to 16383.
unsigned ZoomPositionReadout(int position) {
    // Integer division drops the fraction: 8000 / 51 shows 156. Position 16370 is the last that
    // gives 320 by itself; 16371 / 51 is exactly 321, which is why the cap starts there.
    const unsigned shown =
        position > kZoomLabelCapFrom ? kZoomLabelCap : position / kZoomLabelDivisor;
    // Positions 0 to 50 divide to 0 and are raised to 1, the same readout as 51 to 101.
    return shown == 0 ? 1 : shown;
}

}  // namespace

void Widgets::on_btn_zoom_in_clicked() {
    // The %x in the message is filled with the status by ReportFailure, so the format must keep to
    // that single argument.
    ReportFailure(ZoomIn(), " An error occured in Zoom-In call function %x: \n");
}

void Widgets::on_btn_zoom_out_clicked() {
    ReportFailure(ZoomOut(), " An error occured in Zoom-Out call function %x: \n");
}

void Widgets::on_btn_zoom_stop_clicked() {
    ReportFailure(ZoomStop(), " An error occured in Zoom-Stop call function %x: \n");
}

void Widgets::on_btn_focus_tele_clicked() {
    ReportFailure(FocusTele(), " An error occured in Focus-In call function %x: \n");
}

void Widgets::on_btn_focus_wide_clicked() {
    ReportFailure(FocusWide(), " An error occured in Focus-Out call function %x: \n");
}

void Widgets::on_btn_focus_stop_clicked() {
    ReportFailure(FocusStop(), " An error occured in Focus-Stop call function %x: \n");
}

// A new speed takes effect with the next drive command; nothing is sent now.
void Widgets::on_comboboxtxt_zoom_speed_changed() {
    SetZoomSpeed(SpeedOfRow(comboboxtxt_zoom_speed->get_active_row_number()));
}

void Widgets::on_comboboxtxt_focus_speed_changed() {
    SetFocusSpeed(SpeedOfRow(comboboxtxt_focus_speed->get_active_row_number()));
}

// Sent on every change, unmerged: the module follows the drag as it happens.
void Widgets::on_scrb_zoom_pos_value_changed() {
    // The fraction is dropped once, so the readout and the command work from the same whole
    // position.
    const int position = static_cast<int>(scrb_zoom_pos->get_value());
    ShowNumber(lbl_zoom_pos_value, ZoomPositionReadout(position));
    SetZoomPosition(position);
}

void Widgets::on_btn_go_to_pos_clicked() { GoToZoomPosition(); }

void Widgets::on_comboboxtxt_zoom_mode_changed() {
    SetZoomMode(RowIndex(comboboxtxt_zoom_mode->get_active_row_number()));
    // Must follow SetZoomMode, because it decides from zoomMode and not from the row just chosen.
    Set_Gui_controls_ZoomMode();
}

void Widgets::on_comboboxtxt_focus_mode_changed() {
    // The row is taken over first, then the window is refreshed from focusMode, and the mode is
    // sent last.
    SetFocusMode(RowIndex(comboboxtxt_focus_mode->get_active_row_number()));
    Set_Gui_controls_FocusMode();
    SendFocusMode();
}

void Widgets::Set_Gui_controls_ZoomMode() {
    // Positioning and driving exclude each other: mode 2 frees the slider and the go-to button,
    // modes 0 and 1 free the zoom buttons and the speed list. A higher value changes none of
    // these, yet the snapshot button below is still greyed.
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
    // A mode above 2 leaves the focus controls as they were; of modes 0 to 2, only 1 frees the
    // buttons and the speed list.
    if (focusMode > 2) {
        return;
    }
    const bool buttons = focusMode == kFocusModeButtons;
    btn_focus_tele->set_sensitive(buttons);
    btn_focus_wide->set_sensitive(buttons);
    btn_focus_stop->set_sensitive(buttons);
    comboboxtxt_focus_speed->set_sensitive(buttons);
}
