// The panel's window as the toolkit alone builds it from the installed Glade file, with none
// of the panel's own code: separates what the window costs from what the program adds to it.
#include <gtkmm.h>

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    Glib::RefPtr<Gtk::Builder> builder =
        Gtk::Builder::create_from_file("/usr/share/vezevizevovar/gladeGui/window_main.glade");
    Gtk::Window* window = nullptr;
    builder->get_widget("window_main", window);
    if (window == nullptr) {
        return 1;
    }
    Gtk::Main::run(*window);
    return 0;
}
