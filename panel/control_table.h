#ifndef VV_PANEL_CONTROL_TABLE_H
#define VV_PANEL_CONTROL_TABLE_H

#include <gtkmm.h>

#include <vector>

class Widgets;

// The panel's controls, one row each, in the order they are looked up in the window file:
// the Glade ID (letter for letter the member's name), the member it binds to, the signal and
// handler it is wired to, and its place in the wiring order, which differs from the lookup
// order (the snapshot button is looked up last but wired fifth). Binding, checking and
// wiring all walk this table.
struct ControlRow {
    const char* id;
    int wiringPosition;  // 1 is wired first; 0 for a control with no signal
    // Binds the member when the builder holds an object of the member's class, else empties it.
    void (*lookUp)(Widgets& widgets, const Glib::RefPtr<Gtk::Builder>& builder, const char* id);
    Gtk::Widget* (*widget)(const Widgets& widgets);  // the member, or nullptr when unbound
    void (*forget)(Widgets& widgets);                // empties the member
    void (*connect)(Widgets& widgets);               // wires the signal to the handler
};

// Every control, in lookup order.
const std::vector<ControlRow>& ControlTable();

// The controls that have a signal, in wiring order.
std::vector<const ControlRow*> WiringOrder();

#endif
