// The main of the suites that need the toolkit: GLib's log recorded from the start, GTK
// initialised on the display the test runs under (built with VV_OWN_X_SERVER: on an X server
// of the suite's own), then the tests.
#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <iostream>

#include "environment.h"
#include "glib_log.h"
#include "x_server.h"

int main(int argc, char** argv) {
    RecordGLibLog();
#ifdef VV_OWN_X_SERVER
    const PrivateXServer xServer;
    if (!xServer.Running()) {
        std::cerr << "the suite's own X server (Xvfb) did not start\n";
        return 1;
    }
    const ScopedEnvironment display(
        {{"DISPLAY", xServer.Name()}, {"WAYLAND_DISPLAY", std::nullopt}});
#endif
    Gtk::Main kit(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
