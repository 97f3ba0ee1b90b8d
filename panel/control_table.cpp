/*
 * Ties the panel's control IDs to the members of Widgets and to their signal handlers in one
 * table. Each row carries four functions stamped out by the Access template for its member: one
 * looks the control up in the builder, one returns it, one clears it and one connects its signal.
 * ControlTable gives the rows in table order, for work on every control, and WiringOrder gives
 * those with a position, sorted by it, for connecting. LookUp has to succeed for a row before its
 * Connect is called.
 */
#include "panel/control_table.h"

#include <algorithm>
#include <type_traits>

#include "panel/widgets.h"

namespace {

// Which signal a row connects. None is for controls without a handler, such as the labels and the
// window.
enum class Signal { None, Clicked, Changed, ValueChanged, Toggled };

// The members are pointers to controls; this gives the class behind the pointer, whose type and
// signals Access uses.
template <class Member>
using ControlOf = std::remove_pointer_t<Member>;

// The functions of one row, made for its member, signal and handler.
template <auto Member, Signal S = Signal::None, auto Handler = nullptr>
struct Access {
    using Control = ControlOf<std::remove_reference_t<decltype(std::declval<Widgets&>().*Member)>>;

    // Leaves the member null when the ID is missing or names an object of another class, so a
    // caller learns of the failure through Get.
    static void LookUp(Widgets& w, const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
        w.*Member = nullptr;
        // Presence and class are checked first, so the typed lookup never logs a critical:
        // the one line start-up prints is what the operator needs.
        GObject* object = gtk_builder_get_object(builder->gobj(), id);
        // Compares with the GTK type under the C++ class. A subclass passes too, as g_type_is_a
        // follows the parents.
        if (object != nullptr && g_type_is_a(G_OBJECT_TYPE(object), Control::get_base_type())) {
            builder->get_widget(id, w.*Member);
        }
    }

    static Gtk::Widget* Get(const Widgets& w) { return w.*Member; }
    // Only clears the pointer; the control itself is not destroyed.
    static void Forget(Widgets& w) { w.*Member = nullptr; }

    // The control is used without a null check, so the lookup must have filled the member.
    static void Connect(Widgets& w) {
        // Decided at compile time: a row without a signal has nullptr as its handler, from which
        // mem_fun could not build a slot, so its Connect is empty.
        if constexpr (S != Signal::None) {
            // The slot refers to w and does not copy it, so the handlers act on this very object.
            auto slot = sigc::mem_fun(w, Handler);
            Control* control = w.*Member;
            // Only the branch for S is compiled, so a control needs just the signal its row names,
            // and a row naming one its class lacks does not build. The last branch takes whatever
            // is left, so a new Signal value needs its own branch before it.
            if constexpr (S == Signal::Clicked) {
                control->signal_clicked().connect(slot);
            } else if constexpr (S == Signal::Changed) {
                control->signal_changed().connect(slot);
            } else if constexpr (S == Signal::ValueChanged) {
                control->signal_value_changed().connect(slot);
            } else {
                control->signal_toggled().connect(slot);
            }
        }
    }
};

// One row. The ID is written out as text, so a reader who greps a name finds it here too.
template <auto Member, Signal S = Signal::None, auto Handler = nullptr>
ControlRow Row(const char* id, int wiringPosition = 0) {
    using A = Access<Member, S, Handler>;
    // Position 0, the default, means not wired. A row given a handler but no position is left out
    // of WiringOrder, and its handler is not connected through that list.
    return ControlRow{id, wiringPosition, A::LookUp, A::Get, A::Forget, A::Connect};
}

using W = Widgets;
using S = Signal;

}  // namespace

// clang-format off
const std::vector<ControlRow>& ControlTable() {
    // Built at the first call and kept until the program ends, so pointers to its rows stay valid.
    // To add a control, name its member and ID, and for a wired one also the signal, the handler
    // and a position no other row has; the positions now run from 1 to 33 without a gap.
    static const std::vector<ControlRow> table = {
        Row<&W::window_main>("window_main"),
        Row<&W::btn_zoom_in, S::Clicked, &W::on_btn_zoom_in_clicked>("btn_zoom_in", 1),
        Row<&W::btn_zoom_out, S::Clicked, &W::on_btn_zoom_out_clicked>("btn_zoom_out", 2),
        Row<&W::btn_zoom_stop, S::Clicked, &W::on_btn_zoom_stop_clicked>("btn_zoom_stop", 3),
        Row<&W::btn_go_to_pos, S::Clicked, &W::on_btn_go_to_pos_clicked>("btn_go_to_pos", 4),
        Row<&W::scrb_zoom_pos, S::ValueChanged, &W::on_scrb_zoom_pos_value_changed>("scrb_zoom_pos", 8),
        Row<&W::comboboxtxt_zoom_mode, S::Changed, &W::on_comboboxtxt_zoom_mode_changed>("comboboxtxt_zoom_mode", 7),
        Row<&W::comboboxtxt_zoom_speed, S::Changed, &W::on_comboboxtxt_zoom_speed_changed>("comboboxtxt_zoom_speed", 6),
        Row<&W::lbl_zoom_pos_value>("lbl_zoom_pos_value"),
        Row<&W::btn_focus_tele, S::Clicked, &W::on_btn_focus_tele_clicked>("btn_focus_tele", 9),
        Row<&W::btn_focus_wide, S::Clicked, &W::on_btn_focus_wide_clicked>("btn_focus_wide", 10),
        Row<&W::btn_focus_stop, S::Clicked, &W::on_btn_focus_stop_clicked>("btn_focus_stop", 11),
        Row<&W::comboboxtxt_focus_speed, S::Changed, &W::on_comboboxtxt_focus_speed_changed>("comboboxtxt_focus_speed", 12),
        Row<&W::comboboxtxt_focus_mode, S::Changed, &W::on_comboboxtxt_focus_mode_changed>("comboboxtxt_focus_mode", 13),
        Row<&W::btn_wb_p2s, S::Clicked, &W::on_btn_wb_p2s_clicked>("btn_wb_p2s", 14),
        Row<&W::comboboxtxt_awb_mode, S::Changed, &W::on_comboboxtxt_awb_mode_changed>("comboboxtxt_awb_mode", 15),
        Row<&W::lbl_man_red_gain>("lbl_man_red_gain"),
        Row<&W::scrb_man_red_gain, S::ValueChanged, &W::on_scrb_man_red_gain_value_changed>("scrb_man_red_gain", 16),
        Row<&W::lbl_man_blue_gain>("lbl_man_blue_gain"),
        Row<&W::scrb_man_blue_gain, S::ValueChanged, &W::on_scrb_man_blue_gain_value_changed>("scrb_man_blue_gain", 17),
        Row<&W::chbtn_man_gain, S::Toggled, &W::on_chbtn_man_gain_toggled>("chbtn_man_gain", 18),
        Row<&W::lbl_man_gain>("lbl_man_gain"),
        Row<&W::lbl_shutter>("lbl_shutter"),
        Row<&W::scrb_man_gain, S::ValueChanged, &W::on_scrb_man_gain_value_changed>("scrb_man_gain", 19),
        Row<&W::comboboxtxt_shutter_mode, S::Changed, &W::on_comboboxtxt_shutter_mode_changed>("comboboxtxt_shutter_mode", 20),
        Row<&W::lbl_man_iris>("lbl_man_iris"),
        Row<&W::scrb_man_iris, S::ValueChanged, &W::on_scrb_man_iris_value_changed>("scrb_man_iris", 21),
        Row<&W::chbtn_wdr_mode, S::Toggled, &W::on_chbtn_wdr_mode_toggled>("chbtn_wdr_mode", 22),
        Row<&W::lbl_wdr_mode>("lbl_wdr_mode"),
        Row<&W::scrb_wdr_level, S::ValueChanged, &W::on_scrb_wdr_level_value_changed>("scrb_wdr_level", 23),
        Row<&W::chbtn_dnr_mode, S::Toggled, &W::on_chbtn_dnr_mode_toggled>("chbtn_dnr_mode", 24),
        Row<&W::lbl_dnr_mode>("lbl_dnr_mode"),
        Row<&W::scrb_dnr_level, S::ValueChanged, &W::on_scrb_dnr_level_value_changed>("scrb_dnr_level", 25),
        Row<&W::comboboxtxt_is_level, S::Changed, &W::on_comboboxtxt_is_level_changed>("comboboxtxt_is_level", 26),
        Row<&W::comboboxtxt_is_filter, S::Changed, &W::on_comboboxtxt_is_filter_changed>("comboboxtxt_is_filter", 27),
        Row<&W::comboboxtxt_aperature_gain, S::Changed, &W::on_comboboxtxt_aperature_gain_changed>("comboboxtxt_aperature_gain", 28),
        Row<&W::chbtn_mirror_mode, S::Toggled, &W::on_chbtn_mirror_mode_toggled>("chbtn_mirror_mode", 29),
        Row<&W::chbtn_flip_mode, S::Toggled, &W::on_chbtn_flip_mode_toggled>("chbtn_flip_mode", 30),
        Row<&W::chbtn_freeze, S::Toggled, &W::on_chbtn_freeze_toggled>("chbtn_freeze", 31),
        Row<&W::chbtn_image_stabilizer_on, S::Toggled, &W::on_chbtn_image_stabilizer_on_toggled>("chbtn_image_stabilizer_on", 32),
        Row<&W::comboboxtxt_video_mode, S::Changed, &W::on_comboboxtxt_video_mode_changed>("comboboxtxt_video_mode", 33),
        Row<&W::btn_snapshot, S::Clicked, &W::on_btn_snapshot_clicked>("btn_snapshot", 5),
    };
    // The same table at each call, by reference.
    return table;
}
// clang-format on

std::vector<const ControlRow*> WiringOrder() {
    std::vector<const ControlRow*> wired;
    for (const ControlRow& row : ControlTable()) {
        if (row.wiringPosition != 0) {
            // The address of the row in the static table, not of a copy: the loop variable is a
            // reference, and the table outlives this list.
            wired.push_back(&row);
        }
    }
    // Position decides, not the place in the table: btn_snapshot is the last row but has position
    // 5, so it comes between btn_go_to_pos at 4 and comboboxtxt_zoom_speed at 6. Positions must
    // differ, because std::sort promises no order between equal ones.
    std::sort(wired.begin(), wired.end(), [](const ControlRow* a, const ControlRow* b) {
        return a->wiringPosition < b->wiringPosition;
    });
    return wired;
}
