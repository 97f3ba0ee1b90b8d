#ifndef VV_TESTS_PANEL_FIXTURE_H
#define VV_TESTS_PANEL_FIXTURE_H

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_settings.h"
#include "panel/start_values.h"
#include "panel/widgets.h"
#include "tests/support/bus_log.h"
#include "tests/support/files.h"
#include "tests/support/stdout_capture.h"

// A panel built from the real window file, started as the program starts it, with its bus
// traffic going to the emulated bus's log and its g_print output collected.
class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        busLog_ = std::make_unique<BusLog>();

        printed().clear();
        g_set_print_handler([](const gchar* text) { printed() += text; });

        widgets_ = std::make_unique<Widgets>(Gtk::Builder::create_from_file(windowFile()));
        ASSERT_TRUE(widgets_->unboundControls().empty()) << "the window file lacks controls";
        StdoutCapture console;
        LoadStartValues(widgets_.get());
        startUpOutput_ = console.Release();
    }

    void TearDown() override {
        g_set_print_handler(nullptr);
        if (widgets_ && widgets_->window_main) {
            widgets_->window_main->hide();
        }
    }

    // The window file the panel is built from; a test may hand in a changed copy.
    virtual std::string windowFile() { return VV_GLADE_SOURCE; }

    // Runs the real wiring and main loop; the operator acts once the loop is running, then
    // the window is closed as a person would close it.
    void operate(const std::function<void()>& actions) {
        Glib::signal_idle().connect_once([this, actions] {
            actions();
            widgets_->window_main->hide();
        });
        EXPECT_EQ(widgets_->run(), 0) << "run() must return 0 once the window is closed";
    }

    // What reached the bus since the test began: each frame as lower-case hex pairs.
    std::vector<std::string> busFrames() const {
        std::vector<std::string> frames;
        for (const BusTransfer& transfer : busLog_->Transfers()) {
            frames.push_back(Hex(transfer.bytes));
        }
        return frames;
    }

    static std::string& printed() {
        static std::string text;
        return text;
    }

    // The operator can only use a control the window shows as usable: programmatic
    // clicks and selections would run the handler even on a greyed control.
    static void requireUsable(Gtk::Widget* control) {
        ASSERT_TRUE(control->is_sensitive())
            << control->get_name() << " is greyed, so an operator could not use it";
    }

    void click(Gtk::Button* button) {
        requireUsable(button);
        button->clicked();
    }
    void choose(Gtk::ComboBoxText* list, int row) {
        requireUsable(list);
        list->set_active(row);
    }
    void slide(Gtk::Scrollbar* slider, double value) {
        requireUsable(slider);
        slider->set_value(value);
    }
    void tick(Gtk::CheckButton* box, bool on) {
        requireUsable(box);
        box->set_active(on);
    }

    std::unique_ptr<Widgets> widgets_;
    std::unique_ptr<BusLog> busLog_;
    std::string startUpOutput_;
};

#endif
