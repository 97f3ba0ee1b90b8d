/*
 * Turns the image enhancement controls into camera commands: each handler reads its widget's
 * state, passes it as a bool or a byte to one operation and, where a switch governs other
 * controls, refreshes their sensitivity. The two Set_Gui methods work from the check buttons alone
 * and send nothing, so start-up can call them as well as the toggle handlers. Only aperture gain
 * and the three stabilizer commands print a message when they fail.
 */
#include "panel/control_values.h"
#include "panel/failure_report.h"
#include "camera/operations.h"
#include "panel/widgets.h"

namespace {

// Shared by the stabilizer switch, level and filter. It holds no %x, so the console line shows
// neither the status nor which of the three commands failed.
constexpr const char* kStabilizerFailure = " An error occured in AEX I2C Image Stabilizer";

// The WDR and DNR switches differ only in their button and command; the status is unheeded.
void ToggleSpecSwitch(Widgets& w, Gtk::CheckButton* button, unsigned char (*send)(bool on)) {
    send(button->get_active());
    // Runs whatever the command returned: the sensitivity follows the check button, not the
    // camera's answer.
    w.Set_Gui_SpecLevels();
}

}  // namespace

void Widgets::on_chbtn_wdr_mode_toggled() {
    ToggleSpecSwitch(*this, chbtn_wdr_mode, SetWideDynamicRange);
}

void Widgets::on_chbtn_dnr_mode_toggled() {
    ToggleSpecSwitch(*this, chbtn_dnr_mode, SetNoiseReduction);
}

// Each switch frees its own level slider and readout. Both pairs are recomputed on a toggle of
// either switch, which does no harm because the result depends only on the two buttons.
void Widgets::Set_Gui_SpecLevels() {
    const bool noiseReduction = chbtn_dnr_mode->get_active();
    scrb_dnr_level->set_sensitive(noiseReduction);
    lbl_dnr_mode->set_sensitive(noiseReduction);
    const bool wideDynamicRange = chbtn_wdr_mode->get_active();
    scrb_wdr_level->set_sensitive(wideDynamicRange);
    lbl_wdr_mode->set_sensitive(wideDynamicRange);
}

void Widgets::on_scrb_wdr_level_value_changed() {
    ShowAndSend(scrb_wdr_level, lbl_wdr_mode, SetWdrLevel);
}

void Widgets::on_scrb_dnr_level_value_changed() {
    ShowAndSend(scrb_dnr_level, lbl_dnr_mode, SetDnrLevel);
}

void Widgets::on_comboboxtxt_video_mode_changed() {
    SetVideoMode(RowIndex(comboboxtxt_video_mode->get_active_row_number()));
}

void Widgets::on_comboboxtxt_aperature_gain_changed() {
    // With no active row the list gives -1, so RowIndex passes 255 on as the gain.
    ReportFailure(SetApertureGain(RowIndex(comboboxtxt_aperature_gain->get_active_row_number())),
                  " An error occured in AEX I2C Aperture Gain");
}

void Widgets::on_chbtn_mirror_mode_toggled() { SetMirror(chbtn_mirror_mode->get_active()); }

void Widgets::on_chbtn_flip_mode_toggled() { SetFlip(chbtn_flip_mode->get_active()); }

void Widgets::on_chbtn_freeze_toggled() { SetFreeze(chbtn_freeze->get_active()); }

void Widgets::on_chbtn_image_stabilizer_on_toggled() {
    ReportFailure(SetStabilizer(chbtn_image_stabilizer_on->get_active()), kStabilizerFailure);
    Set_Gui_IS_control();
}

void Widgets::Set_Gui_IS_control() {
    const bool stabilizer = chbtn_image_stabilizer_on->get_active();
    comboboxtxt_is_filter->set_sensitive(stabilizer);
    comboboxtxt_is_level->set_sensitive(stabilizer);
}

void Widgets::on_comboboxtxt_is_level_changed() {
    ReportFailure(SetStabilizerLevel(RowIndex(comboboxtxt_is_level->get_active_row_number())),
                  kStabilizerFailure);
}

void Widgets::on_comboboxtxt_is_filter_changed() {
    ReportFailure(SetStabilizerFilter(RowIndex(comboboxtxt_is_filter->get_active_row_number())),
                  kStabilizerFailure);
}
