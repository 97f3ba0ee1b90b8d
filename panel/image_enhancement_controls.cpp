#include <glib.h>

#include "camera_settings.h"
#include "command_set.h"
#include "control_values.h"
#include "widgets.h"

namespace {

constexpr unsigned char kAexVideoMode = 0x36;
constexpr unsigned char kAexWideDynamicRange = 0x38;
constexpr unsigned char kAexNoiseReduction = 0x39;
constexpr unsigned char kAexApertureGain = 0x3B;
constexpr unsigned char kFeatureMirror = 0x51;
constexpr unsigned char kFeatureFlip = 0x52;
constexpr unsigned char kFeatureFreeze = 0x53;
constexpr unsigned char kFeatureStabilizer = 0x54;
constexpr unsigned char kFeatureStabilizerLevel = 0x56;
constexpr unsigned char kFeatureStabilizerFilter = 0x57;

// Switches whose register takes the state in bit 7.
constexpr unsigned char kSwitchOn = 0x80;
constexpr unsigned char kTwoBitRowMask = 0x03;

constexpr const char* kStabilizerFailure = " An error occured in AEX I2C Image Stabilizer";
constexpr const char* kApertureGainFailure = " An error occured in AEX I2C Aperture Gain";

void SendFeatureSwitch(Gtk::CheckButton* button, unsigned char selector) {
    unsigned char on = button->get_active() ? 1 : 0;
    I2C_Feature_Fuction(selector, &on);
}

void SendLevel(Gtk::Scrollbar* slider, Gtk::Label* readout, unsigned char& setting,
               unsigned char selector) {
    setting = UnsignedLowByte(slider->get_value());
    ShowNumber(readout, setting);
    I2C_AEX_Fuction(selector, &setting);
}

}  // namespace

void Widgets::on_chbtn_wdr_mode_toggled() {
    unsigned char state = chbtn_wdr_mode->get_active() ? kSwitchOn : 0;
    I2C_AEX_Fuction(kAexWideDynamicRange, &state);
    Set_Gui_SpecLevels();
}

void Widgets::on_chbtn_dnr_mode_toggled() {
    unsigned char state = chbtn_dnr_mode->get_active() ? kSwitchOn : 0;
    I2C_AEX_Fuction(kAexNoiseReduction, &state);
    Set_Gui_SpecLevels();
}

void Widgets::Set_Gui_SpecLevels() {
    const bool noiseReduction = chbtn_dnr_mode->get_active();
    scrb_dnr_level->set_sensitive(noiseReduction);
    lbl_dnr_mode->set_sensitive(noiseReduction);
    const bool wideDynamicRange = chbtn_wdr_mode->get_active();
    scrb_wdr_level->set_sensitive(wideDynamicRange);
    lbl_wdr_mode->set_sensitive(wideDynamicRange);
}

void Widgets::on_scrb_wdr_level_value_changed() {
    SendLevel(scrb_wdr_level, lbl_wdr_mode, wdrLevel, kAexWideDynamicRange);
}

void Widgets::on_scrb_dnr_level_value_changed() {
    SendLevel(scrb_dnr_level, lbl_dnr_mode, dnrLevel, kAexNoiseReduction);
}

void Widgets::on_comboboxtxt_video_mode_changed() {
    videoMode = RowIndex(comboboxtxt_video_mode->get_active_row_number()) & kTwoBitRowMask;
    I2C_AEX_Fuction(kAexVideoMode, &videoMode);
}

void Widgets::on_comboboxtxt_aperature_gain_changed() {
    aperatureGain = RowIndex(comboboxtxt_aperature_gain->get_active_row_number());
    unsigned char row = aperatureGain;
    if (I2C_AEX_Fuction(kAexApertureGain, &row) != 0) {
        g_print("%s", kApertureGainFailure);
    }
}

void Widgets::on_chbtn_mirror_mode_toggled() {
    SendFeatureSwitch(chbtn_mirror_mode, kFeatureMirror);
}

void Widgets::on_chbtn_flip_mode_toggled() { SendFeatureSwitch(chbtn_flip_mode, kFeatureFlip); }

void Widgets::on_chbtn_freeze_toggled() { SendFeatureSwitch(chbtn_freeze, kFeatureFreeze); }

void Widgets::on_chbtn_image_stabilizer_on_toggled() {
    unsigned char state = chbtn_image_stabilizer_on->get_active() ? kSwitchOn : 0;
    if (I2C_Feature_Fuction(kFeatureStabilizer, &state) != 0) {
        g_print("%s", kStabilizerFailure);
    }
    Set_Gui_IS_control();
}

void Widgets::Set_Gui_IS_control() {
    const bool stabilizer = chbtn_image_stabilizer_on->get_active();
    comboboxtxt_is_filter->set_sensitive(stabilizer);
    comboboxtxt_is_level->set_sensitive(stabilizer);
}

void Widgets::on_comboboxtxt_is_level_changed() {
    stableizerLevel = RowIndex(comboboxtxt_is_level->get_active_row_number());
    unsigned char row = stableizerLevel;
    if (I2C_Feature_Fuction(kFeatureStabilizerLevel, &row) != 0) {
        g_print("%s", kStabilizerFailure);
    }
}

void Widgets::on_comboboxtxt_is_filter_changed() {
    stableizerFilter = RowIndex(comboboxtxt_is_filter->get_active_row_number());
    unsigned char filter = stableizerFilter & kTwoBitRowMask;
    if (I2C_Feature_Fuction(kFeatureStabilizerFilter, &filter) != 0) {
        g_print("%s", kStabilizerFailure);
    }
}
