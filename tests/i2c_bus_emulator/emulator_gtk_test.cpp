// The emulated bus inside a running GTK program on a display: the toolkit's own descriptors
// pass through while a button handler talks to the bus.

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <vector>

#include "tests/support/bus_log.h"
#include "camera/command_set.h"

namespace {

TEST(BusEmulatorInGtk, AButtonHandlerInTheRunningMainLoopReachesTheBus) {
    BusLog log;
    Gtk::Window window;
    Gtk::Button button("zoom in");
    window.add(button);
    window.show_all();

    int clicks = 0;
    unsigned char status = 0xFF;
    button.signal_clicked().connect([&] {
        ++clicks;
        status = I2C_Zoom_Fuction(0x01, 3, nullptr);
    });
    Glib::signal_idle().connect_once([&] {
        button.clicked();
        Gtk::Main::quit();
    });
    Gtk::Main::run();

    ASSERT_EQ(clicks, 1) << "The handler did not run in the main loop";
    EXPECT_EQ(status, 0) << "The transfer failed inside the GTK program";
    const auto transfers = log.Transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].bytes, (std::vector<unsigned char>{0xF2, 0x00, 0x31})) << transfers[0];
    EXPECT_EQ(transfers[0].result, "ok") << transfers[0];
}

}  // namespace
