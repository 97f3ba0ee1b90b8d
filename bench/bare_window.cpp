// The least a gtkmm program can do to put a window on the screen: the yardstick for the
// control panel's start-up.
#include <gtkmm.h>

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    Gtk::Window window;
    window.set_title("bare gtkmm window");
    Gtk::Main::run(window);
    return 0;
}
