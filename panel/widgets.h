#ifndef VV_PANEL_WIDGETS_H
#define VV_PANEL_WIDGETS_H

#include <gtkmm.h>

#include <string>
#include <vector>

// The control panel's window: one typed pointer per control of the Glade file, the handlers
// of every control group, and the sensitivity rules between them. Which ID binds to which
// member and which handler it is wired to is panel/control_table.cpp's table. Made once,
// never copied; the widgets belong to the toolkit.
class Widgets {
  public:
    Gtk::Window* window_main;
    Gtk::Button* btn_zoom_in;
    Gtk::Button* btn_zoom_out;
    Gtk::Button* btn_zoom_stop;
    Gtk::Button* btn_go_to_pos;
    Gtk::Button* btn_snapshot;
    Gtk::ComboBoxText* comboboxtxt_zoom_speed;
    Gtk::ComboBoxText* comboboxtxt_zoom_mode;
    Gtk::Scrollbar* scrb_zoom_pos;
    Gtk::Label* lbl_zoom_pos_value;
    Gtk::Button* btn_focus_tele;
    Gtk::Button* btn_focus_wide;
    Gtk::Button* btn_focus_stop;
    Gtk::ComboBoxText* comboboxtxt_focus_speed;
    Gtk::ComboBoxText* comboboxtxt_focus_mode;
    Gtk::Button* btn_wb_p2s;
    Gtk::ComboBoxText* comboboxtxt_awb_mode;
    Gtk::Label* lbl_man_red_gain;
    Gtk::Scrollbar* scrb_man_red_gain;
    Gtk::Label* lbl_man_blue_gain;
    Gtk::Scrollbar* scrb_man_blue_gain;
    Gtk::CheckButton* chbtn_man_gain;
    Gtk::Label* lbl_man_gain;
    Gtk::Label* lbl_shutter;
    Gtk::Scrollbar* scrb_man_gain;
    Gtk::ComboBoxText* comboboxtxt_shutter_mode;
    Gtk::Label* lbl_man_iris;
    Gtk::Scrollbar* scrb_man_iris;
    Gtk::CheckButton* chbtn_wdr_mode;
    Gtk::Label* lbl_wdr_mode;
    Gtk::Scrollbar* scrb_wdr_level;
    Gtk::CheckButton* chbtn_dnr_mode;
    Gtk::Label* lbl_dnr_mode;
    Gtk::Scrollbar* scrb_dnr_level;
    Gtk::ComboBoxText* comboboxtxt_is_level;
    Gtk::ComboBoxText* comboboxtxt_is_filter;
    Gtk::ComboBoxText* comboboxtxt_aperature_gain;
    Gtk::CheckButton* chbtn_mirror_mode;
    Gtk::CheckButton* chbtn_flip_mode;
    Gtk::CheckButton* chbtn_freeze;
    Gtk::CheckButton* chbtn_image_stabilizer_on;
    Gtk::ComboBoxText* comboboxtxt_video_mode;

    explicit Widgets(Glib::RefPtr<Gtk::Builder> builder);
    Widgets(const Widgets&) = delete;
    Widgets& operator=(const Widgets&) = delete;

    // IDs whose lookup failed (missing from the file, of another class, or outside
    // window_main), in lookup order.
    std::vector<std::string> unboundControls();

    // Wires every control to its handler, then runs the main loop until the window closes.
    int run();

    // Zoom and focus
    void on_btn_zoom_in_clicked();
    void on_btn_zoom_out_clicked();
    void on_btn_zoom_stop_clicked();
    void on_btn_go_to_pos_clicked();
    void on_comboboxtxt_zoom_speed_changed();
    void on_comboboxtxt_zoom_mode_changed();
    void on_scrb_zoom_pos_value_changed();
    void on_btn_focus_tele_clicked();
    void on_btn_focus_wide_clicked();
    void on_btn_focus_stop_clicked();
    void on_comboboxtxt_focus_speed_changed();
    void on_comboboxtxt_focus_mode_changed();
    void Set_Gui_controls_ZoomMode();
    void Set_Gui_controls_FocusMode();

    // Viewer snapshot
    void on_btn_snapshot_clicked();

    // White balance and exposure
    void on_btn_wb_p2s_clicked();
    void on_comboboxtxt_awb_mode_changed();
    void on_scrb_man_red_gain_value_changed();
    void on_scrb_man_blue_gain_value_changed();
    void on_chbtn_man_gain_toggled();
    void on_scrb_man_gain_value_changed();
    void on_comboboxtxt_shutter_mode_changed();
    void on_scrb_man_iris_value_changed();
    void Set_Gui_controls_AWB();
    void Set_Gui_controls_AEX();

    // Image enhancement
    void on_chbtn_wdr_mode_toggled();
    void on_scrb_wdr_level_value_changed();
    void on_chbtn_dnr_mode_toggled();
    void on_scrb_dnr_level_value_changed();
    void on_comboboxtxt_is_level_changed();
    void on_comboboxtxt_is_filter_changed();
    void on_comboboxtxt_aperature_gain_changed();
    void on_chbtn_mirror_mode_toggled();
    void on_chbtn_flip_mode_toggled();
    void on_chbtn_freeze_toggled();
    void on_chbtn_image_stabilizer_on_toggled();
    void on_comboboxtxt_video_mode_changed();
    void Set_Gui_SpecLevels();
    void Set_Gui_IS_control();
};

#endif
