#include "panel/widgets.h"

#include "panel/control_table.h"

int Widgets::run() {
    // Connected only now, so nothing done while loading or at start-up runs a handler.
    for (const ControlRow* control : WiringOrder()) {
        control->connect(*this);
    }
    Gtk::Main::run(*window_main);
    return 0;
}
