#include <type_traits>

#include "panel/widgets.h"

template <class Visitor>
void Widgets::forEachControl(Visitor&& visit) {
    visit("window_main", window_main);
    visit("btn_zoom_in", btn_zoom_in);
    visit("btn_zoom_out", btn_zoom_out);
    visit("btn_zoom_stop", btn_zoom_stop);
    visit("btn_go_to_pos", btn_go_to_pos);
    visit("scrb_zoom_pos", scrb_zoom_pos);
    visit("comboboxtxt_zoom_mode", comboboxtxt_zoom_mode);
    visit("comboboxtxt_zoom_speed", comboboxtxt_zoom_speed);
    visit("lbl_zoom_pos_value", lbl_zoom_pos_value);
    visit("btn_focus_tele", btn_focus_tele);
    visit("btn_focus_wide", btn_focus_wide);
    visit("btn_focus_stop", btn_focus_stop);
    visit("comboboxtxt_focus_speed", comboboxtxt_focus_speed);
    visit("comboboxtxt_focus_mode", comboboxtxt_focus_mode);
    visit("btn_wb_p2s", btn_wb_p2s);
    visit("comboboxtxt_awb_mode", comboboxtxt_awb_mode);
    visit("lbl_man_red_gain", lbl_man_red_gain);
    visit("scrb_man_red_gain", scrb_man_red_gain);
    visit("lbl_man_blue_gain", lbl_man_blue_gain);
    visit("scrb_man_blue_gain", scrb_man_blue_gain);
    visit("chbtn_man_gain", chbtn_man_gain);
    visit("lbl_man_gain", lbl_man_gain);
    visit("lbl_shutter", lbl_shutter);
    visit("scrb_man_gain", scrb_man_gain);
    visit("comboboxtxt_shutter_mode", comboboxtxt_shutter_mode);
    visit("lbl_man_iris", lbl_man_iris);
    visit("scrb_man_iris", scrb_man_iris);
    visit("chbtn_wdr_mode", chbtn_wdr_mode);
    visit("lbl_wdr_mode", lbl_wdr_mode);
    visit("scrb_wdr_level", scrb_wdr_level);
    visit("chbtn_dnr_mode", chbtn_dnr_mode);
    visit("lbl_dnr_mode", lbl_dnr_mode);
    visit("scrb_dnr_level", scrb_dnr_level);
    visit("comboboxtxt_is_level", comboboxtxt_is_level);
    visit("comboboxtxt_is_filter", comboboxtxt_is_filter);
    visit("comboboxtxt_aperature_gain", comboboxtxt_aperature_gain);
    visit("chbtn_mirror_mode", chbtn_mirror_mode);
    visit("chbtn_flip_mode", chbtn_flip_mode);
    visit("chbtn_freeze", chbtn_freeze);
    visit("chbtn_image_stabilizer_on", chbtn_image_stabilizer_on);
    visit("comboboxtxt_video_mode", comboboxtxt_video_mode);
    visit("btn_snapshot", btn_snapshot);
}

namespace {

// On a screen too small for the window the content scrolls; without this, tabbing to a
// control below the fold would leave it hidden.
void FollowKeyboardFocus(Gtk::Window& window) {
    auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(window.get_child());
    if (scrolled == nullptr) {
        return;
    }
    Gtk::Widget* content = scrolled->get_child();
    if (auto* viewport = dynamic_cast<Gtk::Viewport*>(content)) {
        content = viewport->get_child();
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(content)) {
        container->set_focus_vadjustment(scrolled->get_vadjustment());
        container->set_focus_hadjustment(scrolled->get_hadjustment());
    }
}

}  // namespace

// A member stays empty when its ID is missing, names an object of another class, or lies
// outside window_main: the builder frees whatever the window does not hold once it is
// released, so such a control would dangle. unboundControls() lets start-up refuse to go on.
Widgets::Widgets(Glib::RefPtr<Gtk::Builder> builder) {
    forEachControl([&builder](const char* id, auto*& member) {
        using Control = std::remove_pointer_t<std::remove_reference_t<decltype(member)>>;
        member = nullptr;
        // Presence and class are checked first, so the typed lookup never logs a critical:
        // the one line start-up prints is what the operator needs.
        GObject* object = gtk_builder_get_object(builder->gobj(), id);
        if (object != nullptr && g_type_is_a(G_OBJECT_TYPE(object), Control::get_base_type())) {
            builder->get_widget(id, member);
        }
    });
    forEachControl([this](const char* /*id*/, auto*& member) {
        if (member != nullptr && static_cast<Gtk::Widget*>(member) != window_main &&
            (window_main == nullptr || !member->is_ancestor(*window_main))) {
            member = nullptr;
        }
    });
    if (window_main != nullptr) {
        FollowKeyboardFocus(*window_main);
    }
}

std::vector<std::string> Widgets::unboundControls() {
    std::vector<std::string> unbound;
    forEachControl([&unbound](const char* id, auto* member) {
        if (member == nullptr) {
            unbound.emplace_back(id);
        }
    });
    return unbound;
}
