// Shows the control panel's window straight from its Glade file, greyed the way the program
// opens it, so the layout can be looked at and photographed without a camera or the program.
//
//   glade_preview GLADE_FILE [WIDTH HEIGHT]
#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

void set_sensitive(const Glib::RefPtr<Gtk::Builder>& builder,
                   std::initializer_list<const char*> ids, bool sensitive) {
    for (const char* id : ids) {
        Gtk::Widget* widget = nullptr;
        builder->get_widget(id, widget);
        if (widget) {
            widget->set_sensitive(sensitive);
        }
    }
}

bool is_active(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
    Gtk::CheckButton* check = nullptr;
    builder->get_widget(id, check);
    return check && check->get_active();
}

// The program opens in continuous zoom, automatic focus and automatic white balance; the
// switch-dependent controls follow their switches' initial states.
void grey_as_at_start(const Glib::RefPtr<Gtk::Builder>& b) {
    set_sensitive(
        b,
        {"scrb_zoom_pos", "btn_go_to_pos", "btn_snapshot", "btn_focus_tele", "btn_focus_wide",
         "btn_focus_stop", "comboboxtxt_focus_speed", "btn_wb_p2s", "scrb_man_red_gain",
         "scrb_man_blue_gain", "lbl_man_red_gain", "lbl_man_blue_gain"},
        false);
    set_sensitive(b,
                  {"scrb_man_gain", "scrb_man_iris", "lbl_man_gain", "lbl_man_iris",
                   "comboboxtxt_shutter_mode", "lbl_shutter"},
                  is_active(b, "chbtn_man_gain"));
    set_sensitive(b, {"scrb_wdr_level", "lbl_wdr_mode"}, is_active(b, "chbtn_wdr_mode"));
    set_sensitive(b, {"scrb_dnr_level", "lbl_dnr_mode"}, is_active(b, "chbtn_dnr_mode"));
    set_sensitive(b, {"comboboxtxt_is_level", "comboboxtxt_is_filter"},
                  is_active(b, "chbtn_image_stabilizer_on"));
}

}  // namespace

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, " usage: glade_preview GLADE_FILE [WIDTH HEIGHT]\n");
        return 2;
    }
    Glib::RefPtr<Gtk::Builder> builder;
    try {
        builder = Gtk::Builder::create_from_file(argv[1]);
    } catch (const Glib::Error& e) {
        std::fprintf(stderr, " cannot load %s: %s\n", argv[1], e.what().c_str());
        return 1;
    }
    Gtk::Window* window = nullptr;
    builder->get_widget("window_main", window);
    if (!window) {
        return 1;
    }
    grey_as_at_start(builder);
    if (argc == 4) {
        window->resize(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    builder.reset();
    Gtk::Main::run(*window);
    delete window;
    return 0;
}
