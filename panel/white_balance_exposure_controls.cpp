/*
 * Handles white balance and exposure: the handlers read a list, slider or switch, pass the value
 * to a camera operation and keep readouts and sensitivity in step. White balance sensitivity
 * depends on the mode variable awbModus, while exposure sensitivity depends directly on the manual
 * gain check button. Both refresh methods send nothing, so start-up can use them too.
 */
#include "camera/camera_settings.h"
#include "panel/control_values.h"
#include "panel/failure_report.h"
#include "camera/operations.h"
#include "panel/widgets.h"

namespace {

constexpr unsigned char kAwbModePush = 1;
constexpr unsigned char kAwbModeManual = 2;

constexpr unsigned kIrisReadoutOffset = 4;  // the readout shows 0, then 5 to 17

// The limit is applied to the byte, after the low eight bits are taken: a position of 12.9 gives
// 12, and a byte above kMaxWhiteBalanceGain gives that maximum. Readout and command both use the
// result, so they agree.
unsigned char WhiteBalanceGain(Gtk::Scrollbar* slider) {
    const unsigned char gain = SignedLowByte(slider->get_value());
    return gain > kMaxWhiteBalanceGain ? kMaxWhiteBalanceGain : gain;
}

// Limits a local copy for display; the handler sends the byte it read. Iris 0 shows 0, 1 shows 5
// and 13 shows 17.
unsigned IrisReadout(unsigned char iris) {
    if (iris > kMaxIris) {
        iris = kMaxIris;
    }
    return iris == 0 ? 0 : iris + kIrisReadoutOffset;
}

}  // namespace

void Widgets::on_comboboxtxt_awb_mode_changed() {
    SetWhiteBalanceMode(RowIndex(comboboxtxt_awb_mode->get_active_row_number()));
    // Reads awbModus, not the list, so it has to follow SetWhiteBalanceMode.
    Set_Gui_controls_AWB();
    SendWhiteBalanceMode();
}

void Widgets::Set_Gui_controls_AWB() {
    // A mode above 2, such as the 255 RowIndex gives for no row, leaves the sensitivity as it was.
    if (awbModus > 2) {
        return;
    }
    const bool manual = awbModus == kAwbModeManual;
    // The push button works only in mode 1 and the gain sliders only in mode 2; mode 0 greys them
    // all.
    btn_wb_p2s->set_sensitive(awbModus == kAwbModePush);
    scrb_man_red_gain->set_sensitive(manual);
    scrb_man_blue_gain->set_sensitive(manual);
    lbl_man_red_gain->set_sensitive(manual);
    lbl_man_blue_gain->set_sensitive(manual);
}

void Widgets::on_btn_wb_p2s_clicked() {
    ReportFailure(PushWhiteBalance(), " An error occured in P2W call function %x: \n");
}

void Widgets::on_scrb_man_red_gain_value_changed() {
    const unsigned char gain = WhiteBalanceGain(scrb_man_red_gain);
    ShowNumber(lbl_man_red_gain, gain);
    ReportFailure(SetRedGain(gain), " An error occured in setting AWB man R gain");
}

void Widgets::on_scrb_man_blue_gain_value_changed() {
    const unsigned char gain = WhiteBalanceGain(scrb_man_blue_gain);
    ShowNumber(lbl_man_blue_gain, gain);
    ReportFailure(SetBlueGain(gain), " An error occured in setting AWB man B gain");
}

void Widgets::on_chbtn_man_gain_toggled() {
    ReportFailure(SetManualExposure(chbtn_man_gain->get_active()),
                  " An error occured in AEX I2C part");
    Set_Gui_controls_AEX();
}

void Widgets::Set_Gui_controls_AEX() {
    const bool manual = chbtn_man_gain->get_active();
    scrb_man_gain->set_sensitive(manual);
    scrb_man_iris->set_sensitive(manual);
    lbl_man_gain->set_sensitive(manual);
    lbl_man_iris->set_sensitive(manual);
    comboboxtxt_shutter_mode->set_sensitive(manual);
    lbl_shutter->set_sensitive(manual);
}

void Widgets::on_scrb_man_gain_value_changed() {
    ShowAndSend(scrb_man_gain, lbl_man_gain, SetManualGain);
}

void Widgets::on_scrb_man_iris_value_changed() {
    const unsigned char iris = UnsignedLowByte(scrb_man_iris->get_value());
    ShowNumber(lbl_man_iris, IrisReadout(iris));
    SetIris(iris);
}

void Widgets::on_comboboxtxt_shutter_mode_changed() {
    SetShutter(RowIndex(comboboxtxt_shutter_mode->get_active_row_number()));
}
