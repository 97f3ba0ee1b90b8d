#include "panel/widgets.h"

int Widgets::run() {
    // Connected only now, so nothing done while loading or at start-up runs a handler.
    const auto connect = [this](auto signal, void (Widgets::*handler)()) {
        signal.connect(sigc::mem_fun(*this, handler));
    };
    connect(btn_zoom_in->signal_clicked(), &Widgets::on_btn_zoom_in_clicked);
    connect(btn_zoom_out->signal_clicked(), &Widgets::on_btn_zoom_out_clicked);
    connect(btn_zoom_stop->signal_clicked(), &Widgets::on_btn_zoom_stop_clicked);
    connect(btn_go_to_pos->signal_clicked(), &Widgets::on_btn_go_to_pos_clicked);
    connect(btn_snapshot->signal_clicked(), &Widgets::on_btn_snapshot_clicked);
    connect(comboboxtxt_zoom_speed->signal_changed(), &Widgets::on_comboboxtxt_zoom_speed_changed);
    connect(comboboxtxt_zoom_mode->signal_changed(), &Widgets::on_comboboxtxt_zoom_mode_changed);
    connect(scrb_zoom_pos->signal_value_changed(), &Widgets::on_scrb_zoom_pos_value_changed);
    connect(btn_focus_tele->signal_clicked(), &Widgets::on_btn_focus_tele_clicked);
    connect(btn_focus_wide->signal_clicked(), &Widgets::on_btn_focus_wide_clicked);
    connect(btn_focus_stop->signal_clicked(), &Widgets::on_btn_focus_stop_clicked);
    connect(comboboxtxt_focus_speed->signal_changed(),
            &Widgets::on_comboboxtxt_focus_speed_changed);
    connect(comboboxtxt_focus_mode->signal_changed(), &Widgets::on_comboboxtxt_focus_mode_changed);
    connect(btn_wb_p2s->signal_clicked(), &Widgets::on_btn_wb_p2s_clicked);
    connect(comboboxtxt_awb_mode->signal_changed(), &Widgets::on_comboboxtxt_awb_mode_changed);
    connect(scrb_man_red_gain->signal_value_changed(),
            &Widgets::on_scrb_man_red_gain_value_changed);
    connect(scrb_man_blue_gain->signal_value_changed(),
            &Widgets::on_scrb_man_blue_gain_value_changed);
    connect(chbtn_man_gain->signal_toggled(), &Widgets::on_chbtn_man_gain_toggled);
    connect(scrb_man_gain->signal_value_changed(), &Widgets::on_scrb_man_gain_value_changed);
    connect(comboboxtxt_shutter_mode->signal_changed(),
            &Widgets::on_comboboxtxt_shutter_mode_changed);
    connect(scrb_man_iris->signal_value_changed(), &Widgets::on_scrb_man_iris_value_changed);
    connect(chbtn_wdr_mode->signal_toggled(), &Widgets::on_chbtn_wdr_mode_toggled);
    connect(scrb_wdr_level->signal_value_changed(), &Widgets::on_scrb_wdr_level_value_changed);
    connect(chbtn_dnr_mode->signal_toggled(), &Widgets::on_chbtn_dnr_mode_toggled);
    connect(scrb_dnr_level->signal_value_changed(), &Widgets::on_scrb_dnr_level_value_changed);
    connect(comboboxtxt_is_level->signal_changed(), &Widgets::on_comboboxtxt_is_level_changed);
    connect(comboboxtxt_is_filter->signal_changed(), &Widgets::on_comboboxtxt_is_filter_changed);
    connect(comboboxtxt_aperature_gain->signal_changed(),
            &Widgets::on_comboboxtxt_aperature_gain_changed);
    connect(chbtn_mirror_mode->signal_toggled(), &Widgets::on_chbtn_mirror_mode_toggled);
    connect(chbtn_flip_mode->signal_toggled(), &Widgets::on_chbtn_flip_mode_toggled);
    connect(chbtn_freeze->signal_toggled(), &Widgets::on_chbtn_freeze_toggled);
    connect(chbtn_image_stabilizer_on->signal_toggled(),
            &Widgets::on_chbtn_image_stabilizer_on_toggled);
    connect(comboboxtxt_video_mode->signal_changed(), &Widgets::on_comboboxtxt_video_mode_changed);

    Gtk::Main::run(*window_main);
    return 0;
}
