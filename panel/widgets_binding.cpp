#include "panel/widgets.h"

#include "panel/control_table.h"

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
    for (const ControlRow& control : ControlTable()) {
        control.lookUp(*this, builder, control.id);
    }
    for (const ControlRow& control : ControlTable()) {
        Gtk::Widget* widget = control.widget(*this);
        if (widget != nullptr && widget != window_main &&
            (window_main == nullptr || !widget->is_ancestor(*window_main))) {
            control.forget(*this);
        }
    }
    if (window_main != nullptr) {
        FollowKeyboardFocus(*window_main);
    }
}

std::vector<std::string> Widgets::unboundControls() {
    std::vector<std::string> unbound;
    for (const ControlRow& control : ControlTable()) {
        if (control.widget(*this) == nullptr) {
            unbound.emplace_back(control.id);
        }
    }
    return unbound;
}
