#include "widgets.h"

int Widgets::run() {
    // Connected only now, so nothing done while loading or at start-up runs a handler.
    btn_zoom_in->signal_clicked().connect(sigc::mem_fun(*this, &Widgets::on_btn_zoom_in_clicked));
    btn_zoom_out->signal_clicked().connect(sigc::mem_fun(*this, &Widgets::on_btn_zoom_out_clicked));
    btn_zoom_stop->signal_clicked().connect(
        sigc::mem_fun(*this, &Widgets::on_btn_zoom_stop_clicked));
    btn_go_to_pos->signal_clicked().connect(
        sigc::mem_fun(*this, &Widgets::on_btn_go_to_pos_clicked));
    btn_snapshot->signal_clicked().connect(sigc::mem_fun(*this, &Widgets::on_btn_snapshot_clicked));
    comboboxtxt_zoom_speed->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_zoom_speed_changed));
    comboboxtxt_zoom_mode->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_zoom_mode_changed));
    scrb_zoom_pos->signal_value_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_scrb_zoom_pos_value_changed));
    btn_focus_tele->signal_clicked().connect(
        sigc::mem_fun(*this, &Widgets::on_btn_focus_tele_clicked));
    btn_focus_wide->signal_clicked().connect(
        sigc::mem_fun(*this, &Widgets::on_btn_focus_wide_clicked));
    btn_focus_stop->signal_clicked().connect(
        sigc::mem_fun(*this, &Widgets::on_btn_focus_stop_clicked));
    comboboxtxt_focus_speed->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_focus_speed_changed));
    comboboxtxt_focus_mode->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_focus_mode_changed));
    btn_wb_p2s->signal_clicked().connect(sigc::mem_fun(*this, &Widgets::on_btn_wb_p2s_clicked));
    comboboxtxt_awb_mode->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_awb_mode_changed));
    scrb_man_red_gain->signal_value_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_scrb_man_red_gain_value_changed));
    scrb_man_blue_gain->signal_value_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_scrb_man_blue_gain_value_changed));
    chbtn_man_gain->signal_toggled().connect(
        sigc::mem_fun(*this, &Widgets::on_chbtn_man_gain_toggled));
    scrb_man_gain->signal_value_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_scrb_man_gain_value_changed));
    comboboxtxt_shutter_mode->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_shutter_mode_changed));
    scrb_man_iris->signal_value_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_scrb_man_iris_value_changed));
    chbtn_wdr_mode->signal_toggled().connect(
        sigc::mem_fun(*this, &Widgets::on_chbtn_wdr_mode_toggled));
    scrb_wdr_level->signal_value_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_scrb_wdr_level_value_changed));
    chbtn_dnr_mode->signal_toggled().connect(
        sigc::mem_fun(*this, &Widgets::on_chbtn_dnr_mode_toggled));
    scrb_dnr_level->signal_value_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_scrb_dnr_level_value_changed));
    comboboxtxt_is_level->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_is_level_changed));
    comboboxtxt_is_filter->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_is_filter_changed));
    comboboxtxt_aperature_gain->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_aperature_gain_changed));
    chbtn_mirror_mode->signal_toggled().connect(
        sigc::mem_fun(*this, &Widgets::on_chbtn_mirror_mode_toggled));
    chbtn_flip_mode->signal_toggled().connect(
        sigc::mem_fun(*this, &Widgets::on_chbtn_flip_mode_toggled));
    chbtn_freeze->signal_toggled().connect(sigc::mem_fun(*this, &Widgets::on_chbtn_freeze_toggled));
    chbtn_image_stabilizer_on->signal_toggled().connect(
        sigc::mem_fun(*this, &Widgets::on_chbtn_image_stabilizer_on_toggled));
    comboboxtxt_video_mode->signal_changed().connect(
        sigc::mem_fun(*this, &Widgets::on_comboboxtxt_video_mode_changed));

    Gtk::Main::run(*window_main);
    return 0;
}
