// The main of the suites that need the toolkit: GLib's log recorded from the start, GTK
// initialised on the display the test runs under, then the tests.
#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include "glib_log.h"

int main(int argc, char** argv) {
    RecordGLibLog();
    Gtk::Main kit(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
