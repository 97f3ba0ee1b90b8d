#include <glib.h>

#include "camera_settings.h"
#include "command_set.h"
#include "control_values.h"
#include "widgets.h"

namespace {

constexpr unsigned char kAwbModeRow0 = 0x20;
constexpr unsigned char kAwbModeRow2 = 0x21;
constexpr unsigned char kAwbModeRow1 = 0x22;
constexpr unsigned char kAwbRedGain = 0x23;
constexpr unsigned char kAwbBlueGain = 0x24;
constexpr unsigned char kAwbPush = 0x25;
constexpr unsigned char kAexManualSwitch = 0x30;
constexpr unsigned char kAexManualGain = 0x31;
constexpr unsigned char kAexShutter = 0x32;
constexpr unsigned char kAexIris = 0x34;

constexpr unsigned char kAwbModePush = 1;
constexpr unsigned char kAwbModeManual = 2;

constexpr unsigned char kMaxWhiteBalanceGain = 20;
constexpr unsigned char kMaxIris = 13;
constexpr unsigned kIrisLabelOffset = 4;  // the readout shows 0, then 5 to 17
constexpr unsigned char kShutterRowSentAs255 = 1;

// Reads, clamps, records and shows a manual gain; then sends it.
unsigned char SendWhiteBalanceGain(Gtk::Scrollbar* slider, Gtk::Label* readout,
                                   unsigned char& setting, unsigned char selector) {
    unsigned char gain = SignedLowByte(slider->get_value());
    if (gain > kMaxWhiteBalanceGain) {
        gain = kMaxWhiteBalanceGain;
    }
    setting = gain;
    ShowNumber(readout, gain);
    return I2C_AWB_Fuction(selector, &gain);
}

}  // namespace

void Widgets::on_comboboxtxt_awb_mode_changed() {
    awbModus = RowIndex(comboboxtxt_awb_mode->get_active_row_number());
    Set_Gui_controls_AWB();
    // Row order and selector order differ: row 1 is the push mode, row 2 the manual gains.
    switch (awbModus) {
        case 0:
            I2C_AWB_Fuction(kAwbModeRow0, nullptr);
            break;
        case 1:
            I2C_AWB_Fuction(kAwbModeRow1, nullptr);
            break;
        case 2:
            I2C_AWB_Fuction(kAwbModeRow2, nullptr);
            break;
        default:
            break;
    }
}

void Widgets::Set_Gui_controls_AWB() {
    if (awbModus > 2) {
        return;
    }
    const bool manual = awbModus == kAwbModeManual;
    btn_wb_p2s->set_sensitive(awbModus == kAwbModePush);
    scrb_man_red_gain->set_sensitive(manual);
    scrb_man_blue_gain->set_sensitive(manual);
    lbl_man_red_gain->set_sensitive(manual);
    lbl_man_blue_gain->set_sensitive(manual);
}

void Widgets::on_btn_wb_p2s_clicked() {
    const unsigned char status = I2C_AWB_Fuction(kAwbPush, nullptr);
    if (status != 0) {
        g_print(" An error occured in P2W call function %x: \n", status);
    }
}

void Widgets::on_scrb_man_red_gain_value_changed() {
    if (SendWhiteBalanceGain(scrb_man_red_gain, lbl_man_red_gain, manRedGain, kAwbRedGain) != 0) {
        g_print(" An error occured in setting AWB man R gain");
    }
}

void Widgets::on_scrb_man_blue_gain_value_changed() {
    if (SendWhiteBalanceGain(scrb_man_blue_gain, lbl_man_blue_gain, manBlueGain, kAwbBlueGain) !=
        0) {
        g_print(" An error occured in setting AWB man B gain");
    }
}

void Widgets::on_chbtn_man_gain_toggled() {
    unsigned char on = chbtn_man_gain->get_active() ? 1 : 0;
    if (I2C_AEX_Fuction(kAexManualSwitch, &on) != 0) {
        g_print(" An error occured in AEX I2C part");
    }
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
    manualgain = UnsignedLowByte(scrb_man_gain->get_value());
    ShowNumber(lbl_man_gain, manualgain);
    I2C_AEX_Fuction(kAexManualGain, &manualgain);
}

void Widgets::on_scrb_man_iris_value_changed() {
    manualIris = UnsignedLowByte(scrb_man_iris->get_value());
    unsigned shown;
    if (manualIris > kMaxIris) {
        manualIris = kMaxIris;
        shown = kMaxIris + kIrisLabelOffset;
    } else {
        shown = manualIris == 0 ? 0 : manualIris + kIrisLabelOffset;
    }
    ShowNumber(lbl_man_iris, shown);
    I2C_AEX_Fuction(kAexIris, &manualIris);
}

void Widgets::on_comboboxtxt_shutter_mode_changed() {
    manualShutter = RowIndex(comboboxtxt_shutter_mode->get_active_row_number());
    unsigned char sent = manualShutter == kShutterRowSentAs255 ? 255 : manualShutter;
    I2C_AEX_Fuction(kAexShutter, &sent);
}
