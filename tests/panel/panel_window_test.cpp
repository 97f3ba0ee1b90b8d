// The panel's window object against broken window files and a small screen, and the launcher
// against what the shell and the terminal expect of it. Real widgets under X.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "panel/viewer_launcher.h"
#include "panel/widgets.h"
#include "tests/panel/panel_fixture.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/glib_log.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

namespace {

// The ID a widget has in the window file, or its class where it has none (a list's button).
std::string NameOf(Gtk::Widget* widget) {
    const char* id = gtk_buildable_get_name(GTK_BUILDABLE(widget->gobj()));
    return id != nullptr ? id : G_OBJECT_TYPE_NAME(widget->gobj());
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : " ") + item;
    }
    return out;
}

constexpr const char* kEveryControlButTheWindow =
    "btn_zoom_in btn_zoom_out btn_zoom_stop btn_go_to_pos scrb_zoom_pos comboboxtxt_zoom_mode "
    "comboboxtxt_zoom_speed lbl_zoom_pos_value btn_focus_tele btn_focus_wide btn_focus_stop "
    "comboboxtxt_focus_speed comboboxtxt_focus_mode btn_wb_p2s comboboxtxt_awb_mode "
    "lbl_man_red_gain scrb_man_red_gain lbl_man_blue_gain scrb_man_blue_gain chbtn_man_gain "
    "lbl_man_gain lbl_shutter scrb_man_gain comboboxtxt_shutter_mode lbl_man_iris scrb_man_iris "
    "chbtn_wdr_mode lbl_wdr_mode scrb_wdr_level chbtn_dnr_mode lbl_dnr_mode scrb_dnr_level "
    "comboboxtxt_is_level comboboxtxt_is_filter comboboxtxt_aperature_gain chbtn_mirror_mode "
    "chbtn_flip_mode chbtn_freeze chbtn_image_stabilizer_on comboboxtxt_video_mode btn_snapshot";

// Takes the control's whole <child> entry out of its container and declares the control at
// the top level of the file instead.
void DeclareAtTopLevel(std::string& text, const std::string& id) {
    const auto object = text.find("<object class=\"GtkButton\" id=\"" + id + "\">");
    ASSERT_NE(object, std::string::npos);
    const auto objectEnd = text.find("</object>", object) + std::string("</object>").size();
    const auto child = text.rfind("<child>", object);
    const auto childEnd = text.find("</child>", objectEnd) + std::string("</child>").size();
    const std::string declaration = text.substr(object, objectEnd - object);
    text.erase(child, childEnd - child);
    ReplaceOnce(text, "</interface>", declaration + "\n</interface>");
}

struct BrokenFile {
    const char* what;
    std::function<void(std::string&)> change;
    std::string unbound;
};

// The builder frees whatever the window does not hold as soon as it is released, so a
// control outside the window must stay unbound; the program then refuses the file.
TEST(WidgetsFromABrokenWindowFile, LeaveEveryControlOutsideTheWindowUnboundAndLogNoCritical) {
    const std::string all = std::string("window_main ") + kEveryControlButTheWindow;
    const BrokenFile files[] = {
        {"an empty file", [](std::string& text) { text.clear(); }, all},
        {"a file cut within its closing tags",
         [](std::string& text) { text.resize(text.rfind("</child>")); }, kEveryControlButTheWindow},
        {"a control declared at the top level",
         [](std::string& text) { DeclareAtTopLevel(text, "btn_snapshot"); }, "btn_snapshot"},
        {"a dialog in place of the window",
         [](std::string& text) {
             ReplaceOnce(text, "class=\"GtkWindow\" id=\"window_main\"",
                         "class=\"GtkDialog\" id=\"window_main\"");
         },
         kEveryControlButTheWindow},
        {"a scale in place of a scrollbar",
         [](std::string& text) {
             ReplaceOnce(text, "class=\"GtkScrollbar\" id=\"scrb_zoom_pos\"",
                         "class=\"GtkScale\" id=\"scrb_zoom_pos\"");
         },
         "scrb_zoom_pos"},
        {"a missing control",
         [](std::string& text) {
             ReplaceOnce(text, "id=\"btn_focus_stop\"", "id=\"btn_focus_halt\"");
         },
         "btn_focus_stop"},
    };
    for (const BrokenFile& file : files) {
        SCOPED_TRACE(file.what);
        const ChangedFileCopy copy(VV_GLADE_SOURCE, file.change);
        ClearLoggedMessages();
        Widgets widgets(Gtk::Builder::create_from_file(copy.Path()));
        EXPECT_EQ(Joined(widgets.unboundControls()), file.unbound);
        EXPECT_EQ(Joined(LoggedMessages(G_LOG_LEVEL_CRITICAL)), "") << "binding logged criticals";
        // What stays bound must outlive the builder, which is gone by now.
        if (widgets.window_main != nullptr && widgets.btn_zoom_in != nullptr) {
            EXPECT_EQ(widgets.btn_zoom_in->get_toplevel(), widgets.window_main);
        }
    }
}

// The window squeezed below its natural size, as on the Pi's 800 x 480 touch display with a
// title bar, the desktop panel and a larger font: the content scrolls, and the keyboard
// focus must never be out of sight. Tab is GtkWindow's move-focus binding, emitted as is.
class PanelOnASmallScreen : public PanelTest,
                            public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PanelOnASmallScreen, TabbingRoundTheWindowScrollsEachFocusedControlIntoView) {
    const auto [width, height] = GetParam();
    Gtk::Window& window = *widgets_->window_main;
    auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(window.get_child());
    ASSERT_NE(scrolled, nullptr) << "the window's content does not scroll";
    Gtk::Widget& view = *scrolled->get_child();
    auto settle = [] {
        while (Gtk::Main::events_pending()) {
            Gtk::Main::iteration(false);
        }
    };
    // Every group open, as an operator who has used them all would have it.
    Widgets& w = *widgets_;
    focusMode = 1;
    awbModus = 2;
    for (Gtk::CheckButton* box :
         {w.chbtn_man_gain, w.chbtn_wdr_mode, w.chbtn_dnr_mode, w.chbtn_image_stabilizer_on}) {
        box->set_active(true);
    }
    w.Set_Gui_controls_FocusMode();
    w.Set_Gui_controls_AWB();
    w.Set_Gui_controls_AEX();
    w.Set_Gui_SpecLevels();
    w.Set_Gui_IS_control();

    window.resize(width, height);
    window.show();
    for (int i = 0; i < 200 && !(window.get_mapped() && window.get_allocated_height() == height);
         ++i) {
        Gtk::Main::iteration(true);
    }
    settle();
    ASSERT_EQ(window.get_allocated_width(), width);
    ASSERT_EQ(window.get_allocated_height(), height);
    // Tab leaves a button only in the window that has the keyboard focus: without it, no
    // widget has the focus as GTK's containers ask, and each Tab takes the same button again.
    // Where the pointer rests then decides, so the window takes the focus itself.
    window.present();
    ASSERT_TRUE(WaitFor([&] {
        settle();
        return window.is_active();
    })) << "the window did not get the keyboard focus\n"
        << DescribeDisplay(window.get_display()->get_name());

    double farthestScroll = 0;
    std::vector<Gtk::Widget*> visited;
    for (int step = 0; step < 120; ++step) {
        g_signal_emit_by_name(window.gobj(), "move-focus", GTK_DIR_TAB_FORWARD);
        settle();
        Gtk::Widget* focus = window.get_focus();
        ASSERT_NE(focus, nullptr);
        if (!visited.empty() && focus == visited.front()) {
            break;  // once round the window
        }
        visited.push_back(focus);
        int x = 0, y = 0;
        ASSERT_TRUE(focus->translate_coordinates(view, 0, 0, x, y));
        const int w = focus->get_allocated_width(), h = focus->get_allocated_height();
        EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= view.get_allocated_width() &&
                    y + h <= view.get_allocated_height())
            << NameOf(focus) << " has the focus at " << x << "," << y << " size " << w << "x" << h
            << ", outside the visible " << view.get_allocated_width() << "x"
            << view.get_allocated_height();
        farthestScroll = std::max({farthestScroll, scrolled->get_vadjustment()->get_value(),
                                   scrolled->get_hadjustment()->get_value()});
    }
    EXPECT_GE(visited.size(), 25u) << "Tab did not go round the usable controls";
    EXPECT_GT(farthestScroll, 0) << "no focused control lay beyond the visible part";
}

INSTANTIATE_TEST_SUITE_P(SqueezedWindow, PanelOnASmallScreen,
                         ::testing::Values(std::make_pair(800, 320), std::make_pair(560, 300)),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

// The signals this process ignores, as the kernel reports them.
std::string IgnoredSignals(const std::string& status) {
    const auto at = status.find("SigIgn:");
    return at == std::string::npos ? "" : status.substr(at, status.find('\n', at) - at);
}

TEST(RunThroughShell, RunsTheCommandAsTheShellWouldHereAndWaitsWithoutTakingCtrlC) {
    const ScratchDirectory scratch;
    const std::string out = scratch.File("out");
    const ScopedEnvironment probe("VV_LAUNCHER_PROBE", "inherited");
    const std::string ignoredBefore = IgnoredSignals(ReadFile("/proc/self/status"));

    // The pause comes first, so the file is complete only if the call waited for the shell.
    RunThroughShell(
        "sleep 0.3; { echo \"$0\"; pwd; echo \"$VV_LAUNCHER_PROBE\"; "
        "grep SigIgn: /proc/$PPID/status; } > " +
        out + "; exit 7");

    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(ReadFile(out), "sh\n" + std::string(here) + "\ninherited\n" + ignoredBefore + "\n")
        << "expected: $0 of sh -c, the working directory, the environment, and the panel's "
           "ignored signals unchanged while it waits";
}

}  // namespace
