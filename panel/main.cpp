#include <gtkmm.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "panel/install_paths.h"
#include "panel/start_values.h"
#include "panel/viewer_launcher.h"
#include "panel/widgets.h"

namespace {

constexpr int kExitCannotBuildWindow = 1;

// The toolkit reports a bad window file by exception; this is the one place it is caught.
Glib::RefPtr<Gtk::Builder> LoadWindowFile() {
    const std::string gladePath = kGladeFile;
    try {
        return Gtk::Builder::create_from_file(gladePath);
    } catch (const Glib::Error& error) {
        std::cerr << " Error ! could not load the window file " << gladePath << ": " << error.what()
                  << std::endl;
        return {};
    }
}

void ReportUnboundControls(const std::vector<std::string>& unbound) {
    std::cerr << " Error ! " << kGladeFile
              << " lacks these controls, gives them the wrong class or leaves them outside"
                 " window_main:";
    for (const std::string& id : unbound) {
        std::cerr << ' ' << id;
    }
    std::cerr << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    // A log file or a pipe would otherwise get the console lines late, out of order with
    // the viewer's, or not at all when the panel is killed.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    Gtk::Main kit(argc, argv);
    std::cout << " Hi Raspberry Pi!! Loading camera settings\n" << std::endl;

    CreateThread();

    Glib::RefPtr<Gtk::Builder> builder = LoadWindowFile();
    if (!builder) {
        return kExitCannotBuildWindow;
    }
    Widgets widgets(builder);
    builder.reset();

    const std::vector<std::string> unbound = widgets.unboundControls();
    if (!unbound.empty()) {
        ReportUnboundControls(unbound);
        return kExitCannotBuildWindow;
    }

    LoadStartValues(&widgets);
    return widgets.run();
}
