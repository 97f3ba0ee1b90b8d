/*
 * Plays the operator on the panel's widgets and checks what follows: the frames on the bus, the
 * console text, the settings globals and which controls are greyed. A test passes operate() a
 * callback that clicks, chooses, slides and ticks, with checks of passing states inside it, and
 * then compares busFrames() as a whole list, so a missing, extra or reordered frame fails. Each
 * expected frame is three hex bytes: f2, a register and a value. The handlers keep the chosen
 * settings in globals, which the tests read directly. Two fixtures derived from PanelTest vary the
 * conditions, one with a wider slider range and one with a bus that fails.
 */
#include <gtest/gtest.h>

#include "camera/camera_settings.h"
#include "tests/panel/panel_fixture.h"

namespace {

using Frames = std::vector<std::string>;

// Reads the globals without calling operate(), so these are the values the handlers start from.
// Later tests build on them: the zoom speed of 3 is the 3 in the first drive frame, f2 00 31.
TEST_F(PanelTest, StartUpFillsTheSettingsRecordAndSendsNothing) {
    struct Expected {
        const char* name;
        unsigned value;
        unsigned actual;
    };
    // The table copies each global as it is built, so it must come after start-up has filled them;
    // a later change to a global would not show in it.
    const Expected settings[] = {
        {"zoomPos", 0, zoomPos},
        {"zoomSpeed", 3, zoomSpeed},
        {"focusSpeed", 3, focusSpeed},
        {"manualgain", 32, manualgain},
        {"manualShutter", 0, manualShutter},
        {"manualIris", 32, manualIris},
        {"wdrLevel", 1, wdrLevel},
        {"dnrLevel", 1, dnrLevel},
        {"manRedGain", 64, manRedGain},
        {"manBlueGain", 64, manBlueGain},
        {"stableizerLevel", 2, stableizerLevel},
        {"stableizerFilter", 2, stableizerFilter},
        {"aperatureGain", 2, aperatureGain},
        {"videoMode", 3, videoMode},
        {"zoomMode", 0, zoomMode},
        {"focusMode", 0, focusMode},
        {"awbModus", 0, awbModus},
        {"aexModus", 48, aexModus},
    };
    for (const Expected& s : settings) {
        EXPECT_EQ(s.actual, s.value) << s.name << " has the wrong start-up value";
    }
    // An exact comparison, leading space and newline included, so a second message at start-up or
    // a changed wording fails here.
    EXPECT_EQ(startUpOutput_, " Connecting to camera was succesfull\n");
    EXPECT_TRUE(busFrames().empty()) << "start-up must not talk to the camera";
}

// The three modes all start at 0, and the table follows from that: zoom mode 0 leaves the drive
// buttons usable and greys the slider and go-to button, while focus and white balance mode 0 grey
// everything that belongs to them except the mode lists.
TEST_F(PanelTest, StartUpGreysTheControlsTheModesDoNotUse) {
    Widgets& w = *widgets_;
    struct Expected {
        Gtk::Widget* control;
        bool usable;
    };
    const Expected states[] = {
        {w.btn_zoom_in, true},
        {w.btn_zoom_out, true},
        {w.btn_zoom_stop, true},
        {w.comboboxtxt_zoom_speed, true},
        {w.scrb_zoom_pos, false},
        {w.btn_go_to_pos, false},
        {w.btn_snapshot, false},
        {w.btn_focus_tele, false},
        {w.btn_focus_wide, false},
        {w.btn_focus_stop, false},
        {w.comboboxtxt_focus_speed, false},
        {w.btn_wb_p2s, false},
        {w.scrb_man_red_gain, false},
        {w.scrb_man_blue_gain, false},
        {w.lbl_man_red_gain, false},
        {w.lbl_man_blue_gain, false},
        {w.comboboxtxt_zoom_mode, true},
        {w.comboboxtxt_focus_mode, true},
        {w.comboboxtxt_awb_mode, true},
    };
    for (const Expected& s : states) {
        EXPECT_EQ(s.control->get_sensitive(), s.usable)
            << s.control->get_name() << (s.usable ? " should be usable" : " should be greyed");
    }
    // The switch-dependent controls follow the window file's initial check states.
    const bool manualExposure = w.chbtn_man_gain->get_active();
    // The vector's type is spelled out because the entries are pointers to different widget
    // classes. A bare braced list would give the loop no common type to deduce.
    for (Gtk::Widget* c :
         std::vector<Gtk::Widget*>{w.scrb_man_gain, w.scrb_man_iris, w.lbl_man_gain, w.lbl_man_iris,
                                   w.comboboxtxt_shutter_mode, w.lbl_shutter}) {
        EXPECT_EQ(c->get_sensitive(), manualExposure) << c->get_name();
    }
    // These compare one widget with another rather than with a fixed state, so the window file may
    // start a switch either way as long as its level and label agree with it.
    EXPECT_EQ(w.scrb_wdr_level->get_sensitive(), w.chbtn_wdr_mode->get_active());
    EXPECT_EQ(w.lbl_wdr_mode->get_sensitive(), w.chbtn_wdr_mode->get_active());
    EXPECT_EQ(w.scrb_dnr_level->get_sensitive(), w.chbtn_dnr_mode->get_active());
    EXPECT_EQ(w.lbl_dnr_mode->get_sensitive(), w.chbtn_dnr_mode->get_active());
    EXPECT_EQ(w.comboboxtxt_is_level->get_sensitive(), w.chbtn_image_stabilizer_on->get_active());
    EXPECT_EQ(w.comboboxtxt_is_filter->get_sensitive(), w.chbtn_image_stabilizer_on->get_active());
}

// Changes the widgets outside operate(), where the other tests make theirs inside it. The same
// kinds of action that send frames or update labels there must leave the bus, zoomMode and the
// readout untouched here.
TEST_F(PanelTest, NoHandlerRunsBeforeTheSignalsAreWired) {
    Widgets& w = *widgets_;
    const Glib::ustring labelBefore = w.lbl_zoom_pos_value->get_text();
    w.btn_zoom_in->clicked();
    w.comboboxtxt_zoom_mode->set_active(2);
    w.scrb_zoom_pos->set_value(5000);
    // Inverts the current state instead of setting a fixed one: GTK emits no toggled signal when a
    // check box is given the state it already has, and the check would then prove nothing.
    w.chbtn_mirror_mode->set_active(!w.chbtn_mirror_mode->get_active());
    w.comboboxtxt_awb_mode->set_active(1);
    EXPECT_TRUE(busFrames().empty()) << "a control reached the camera before the wiring";
    EXPECT_EQ(zoomMode, 0) << "a list handler ran before the wiring";
    EXPECT_EQ(w.lbl_zoom_pos_value->get_text(), labelBefore);
    // The widgets still hold the values changed above, so an empty callback shows that connecting
    // the handlers and running the loop does not send those values late.
    operate([] {});
    EXPECT_TRUE(busFrames().empty()) << "running the loop alone must send nothing";
}

// The value byte holds the speed in its high half and the direction in its low half, 1 for in and
// 2 for out. The speed is the list row plus one: row 0 gives 11 for zoom in, and row 14 gives
// speed 15 and f2 for zoom out. Stop is 00 whatever the speed.
TEST_F(PanelTest, ZoomButtonsDriveAtTheChosenSpeed) {
    Widgets& w = *widgets_;
    operate([&] {
        click(w.btn_zoom_in);
        click(w.btn_zoom_out);
        click(w.btn_zoom_stop);
        choose(w.comboboxtxt_zoom_speed, 0);
        click(w.btn_zoom_in);
        choose(w.comboboxtxt_zoom_speed, 14);
        click(w.btn_zoom_out);
    });
    EXPECT_EQ(busFrames(), (Frames{"f2 00 31", "f2 00 32", "f2 00 00", "f2 00 11", "f2 00 f2"}));
    EXPECT_EQ(zoomSpeed, 15);
    EXPECT_TRUE(printed().empty());
}

// The position loses its fraction and is split over two registers, high byte in 01 and low byte in
// 02: 16320 is 3fc0, sent as 3f and c0. The go-to command then uses register 00, the one the drive
// buttons use.
TEST_F(PanelTest, PositioningModeSendsTheSliderPositionAndTheGoToCommand) {
    Widgets& w = *widgets_;
    struct Step {
        double value;
        const char* label;
        const char* high;
        const char* low;
    };
    // The labels fit the position divided by 51, rounded down and held between 1 and 320. So 100.9
    // shows 1 and 102 shows 2, 50 and 0 are raised to 1, and 16371, which would give 321, stays at
    // 320. The limits touch the label alone: the frames still carry the full position, up to 3f
    // ff.
    const Step steps[] = {
        {100.9, "1", "f2 01 00", "f2 02 64"},   {50, "1", "f2 01 00", "f2 02 32"},
        {102, "2", "f2 01 00", "f2 02 66"},     {16320, "320", "f2 01 3f", "f2 02 c0"},
        {16370, "320", "f2 01 3f", "f2 02 f2"}, {16371, "320", "f2 01 3f", "f2 02 f3"},
        {16383, "320", "f2 01 3f", "f2 02 ff"}, {0, "1", "f2 01 00", "f2 02 00"},
    };
    // Filled inside the callback next to each action, so the expected order is the order of the
    // actions. Choosing the mode adds nothing, since it sends no frame.
    Frames expected;
    operate([&] {
        choose(w.comboboxtxt_zoom_mode, 2);
        EXPECT_FALSE(w.btn_zoom_in->get_sensitive());
        EXPECT_FALSE(w.comboboxtxt_zoom_speed->get_sensitive());
        EXPECT_FALSE(w.btn_snapshot->get_sensitive());
        for (const Step& s : steps) {
            slide(w.scrb_zoom_pos, s.value);
            EXPECT_EQ(w.lbl_zoom_pos_value->get_text(), s.label) << "at position " << s.value;
            expected.push_back(s.high);
            expected.push_back(s.low);
        }
        click(w.btn_go_to_pos);
        expected.push_back("f2 00 03");
    });
    EXPECT_EQ(busFrames(), expected);
    EXPECT_EQ(zoomMode, 2);
}

TEST_F(PanelTest, ZoomModesZeroAndOneLookAlikeAndChangingModeSendsNothing) {
    Widgets& w = *widgets_;
    operate([&] {
        // Passes through mode 2 first, which greys the drive buttons. Going straight from the
        // start-up mode 0 to mode 1 would find them usable even if the handler did nothing.
        choose(w.comboboxtxt_zoom_mode, 2);
        choose(w.comboboxtxt_zoom_mode, 1);
        for (Gtk::Widget* c : std::vector<Gtk::Widget*>{
                 w.btn_zoom_in, w.btn_zoom_out, w.btn_zoom_stop, w.comboboxtxt_zoom_speed}) {
            EXPECT_TRUE(c->get_sensitive()) << c->get_name() << " should be usable in mode 1";
        }
        EXPECT_FALSE(w.scrb_zoom_pos->get_sensitive());
        EXPECT_FALSE(w.btn_go_to_pos->get_sensitive());
        // The go-to button acts only in positioning mode, even when clicked regardless.
        w.btn_go_to_pos->clicked();
    });
    EXPECT_TRUE(busFrames().empty());
}

// Mode and drive commands share register 04, so their order in the list matters. Modes 1, 2 and 0
// send c0, 80 and ff. The drives are built as for zoom: tele at the start-up speed 3 is 31, wide
// after choosing row 0 is 12, and stop is 00.
TEST_F(PanelTest, FocusModeEnablesTheButtonsFirstThenSendsItsCommand) {
    Widgets& w = *widgets_;
    operate([&] {
        choose(w.comboboxtxt_focus_mode, 1);
        for (Gtk::Widget* c : std::vector<Gtk::Widget*>{
                 w.btn_focus_tele, w.btn_focus_wide, w.btn_focus_stop, w.comboboxtxt_focus_speed}) {
            EXPECT_TRUE(c->get_sensitive()) << c->get_name() << " should be usable in focus mode 1";
        }
        click(w.btn_focus_tele);
        choose(w.comboboxtxt_focus_speed, 0);
        click(w.btn_focus_wide);
        click(w.btn_focus_stop);
        choose(w.comboboxtxt_focus_mode, 2);
        EXPECT_FALSE(w.btn_focus_tele->get_sensitive());
        choose(w.comboboxtxt_focus_mode, 0);
        EXPECT_FALSE(w.comboboxtxt_focus_speed->get_sensitive());
    });
    EXPECT_EQ(busFrames(),
              (Frames{"f2 04 c0", "f2 04 31", "f2 04 12", "f2 04 00", "f2 04 80", "f2 04 ff"}));
    // Row 0 is stored as speed 1, and the two mode changes that follow leave it alone although
    // they grey the speed list.
    EXPECT_EQ(focusSpeed, 1);
}

// Mode 1 and the push button write to register 14, as 02 and a5, while modes 2 and 0 write 01 and
// 00 to register 10. The gains have registers of their own, 11 for red and 12 for blue.
TEST_F(PanelTest, WhiteBalanceModesSwitchThePushButtonAndTheManualGains) {
    Widgets& w = *widgets_;
    operate([&] {
        choose(w.comboboxtxt_awb_mode, 1);
        EXPECT_TRUE(w.btn_wb_p2s->get_sensitive());
        EXPECT_FALSE(w.scrb_man_red_gain->get_sensitive());
        click(w.btn_wb_p2s);
        choose(w.comboboxtxt_awb_mode, 2);
        EXPECT_FALSE(w.btn_wb_p2s->get_sensitive());
        for (Gtk::Widget* c : std::vector<Gtk::Widget*>{w.scrb_man_red_gain, w.scrb_man_blue_gain,
                                                        w.lbl_man_red_gain, w.lbl_man_blue_gain}) {
            EXPECT_TRUE(c->get_sensitive()) << c->get_name() << " should be usable in manual mode";
        }
        // The fraction is dropped, not rounded: 7.9 shows 7 and is sent as 07. The next step, 20,
        // is sent as hex 14.
        slide(w.scrb_man_red_gain, 7.9);
        EXPECT_EQ(w.lbl_man_red_gain->get_text(), "7");
        slide(w.scrb_man_red_gain, 20);
        EXPECT_EQ(w.lbl_man_red_gain->get_text(), "20");
        slide(w.scrb_man_blue_gain, 3);
        EXPECT_EQ(w.lbl_man_blue_gain->get_text(), "3");
        choose(w.comboboxtxt_awb_mode, 0);
        EXPECT_FALSE(w.scrb_man_blue_gain->get_sensitive());
        EXPECT_FALSE(w.btn_wb_p2s->get_sensitive());
    });
    EXPECT_EQ(busFrames(), (Frames{"f2 14 02", "f2 14 a5", "f2 10 01", "f2 11 07", "f2 11 14",
                                   "f2 12 03", "f2 10 00"}));
    // Going back to mode 0 greys the gain sliders but keeps the gains last set in the globals.
    EXPECT_EQ(manRedGain, 20);
    EXPECT_EQ(manBlueGain, 3);
    EXPECT_EQ(awbModus, 0);
}

TEST_F(PanelTest, ManualExposureSendsGainIrisAndShutter) {
    Widgets& w = *widgets_;
    // Ticking a box that is already ticked emits no signal, so the first expected frame, f2 20 01,
    // would never be sent. The assertion stops the test here rather than let it fail on the frame
    // list.
    ASSERT_FALSE(w.chbtn_man_gain->get_active()) << "this test starts from automatic exposure";
    operate([&] {
        tick(w.chbtn_man_gain, true);
        for (Gtk::Widget* c :
             std::vector<Gtk::Widget*>{w.scrb_man_gain, w.scrb_man_iris, w.lbl_man_gain,
                                       w.lbl_man_iris, w.comboboxtxt_shutter_mode, w.lbl_shutter}) {
            EXPECT_TRUE(c->get_sensitive())
                << c->get_name() << " should be usable in manual exposure";
        }
        slide(w.scrb_man_gain, 200);
        EXPECT_EQ(w.lbl_man_gain->get_text(), "200");
        // The label and the frame differ for the iris. The label adds 4 to a position above zero,
        // so 1 shows 5 and 13 shows 17, while 0 shows 0; the frames carry the plain positions 01,
        // 0d and 00.
        const std::pair<double, const char*> irises[] = {{1, "5"}, {13, "17"}, {0, "0"}};
        for (const auto& iris : irises) {
            slide(w.scrb_man_iris, iris.first);
            EXPECT_EQ(w.lbl_man_iris->get_text(), iris.second) << "iris " << iris.first;
        }
        // Row 1 is the special case of this list: the frame carries ff while the global keeps 1.
        // Row 3, chosen next, is sent unchanged as 03.
        choose(w.comboboxtxt_shutter_mode, 1);
        EXPECT_EQ(manualShutter, 1) << "row 1 is stored as 1 although 255 is sent";
        choose(w.comboboxtxt_shutter_mode, 3);
        tick(w.chbtn_man_gain, false);
        EXPECT_FALSE(w.scrb_man_gain->get_sensitive());
        EXPECT_FALSE(w.lbl_shutter->get_sensitive());
    });
    EXPECT_EQ(busFrames(), (Frames{"f2 20 01", "f2 21 c8", "f2 23 01", "f2 23 0d", "f2 23 00",
                                   "f2 22 ff", "f2 22 03", "f2 20 00"}));
    EXPECT_EQ(manualgain, 200);
}

// The WDR switch writes to register 24 and its level to 28; DNR uses 25 and 29. On is 80 and off
// is 00, and the levels go out as whole numbers, 5.7 as 05 and 127 as 7f.
TEST_F(PanelTest, WdrAndDnrSwitchesShareTheirRegisterWithTheLevels) {
    Widgets& w = *widgets_;
    ASSERT_FALSE(w.chbtn_wdr_mode->get_active());
    ASSERT_FALSE(w.chbtn_dnr_mode->get_active());
    operate([&] {
        tick(w.chbtn_wdr_mode, true);
        EXPECT_TRUE(w.scrb_wdr_level->get_sensitive());
        EXPECT_TRUE(w.lbl_wdr_mode->get_sensitive());
        EXPECT_FALSE(w.scrb_dnr_level->get_sensitive()) << "DNR follows its own switch";
        slide(w.scrb_wdr_level, 5.7);
        EXPECT_EQ(w.lbl_wdr_mode->get_text(), "5");
        tick(w.chbtn_dnr_mode, true);
        slide(w.scrb_dnr_level, 127);
        EXPECT_EQ(w.lbl_dnr_mode->get_text(), "127");
        // WDR goes off while DNR is still on, to show that greying one level slider leaves the
        // other usable.
        tick(w.chbtn_wdr_mode, false);
        EXPECT_FALSE(w.scrb_wdr_level->get_sensitive());
        EXPECT_TRUE(w.scrb_dnr_level->get_sensitive());
    });
    EXPECT_EQ(busFrames(), (Frames{"f2 24 80", "f2 28 05", "f2 25 80", "f2 29 7f", "f2 24 00"}));
    EXPECT_EQ(wdrLevel, 5);
    EXPECT_EQ(dnrLevel, 127);
}

// The rows chosen here are sent and stored unchanged, with no offset as the speeds have. Each
// differs from its start-up value (video mode 3 and the other three 2), so the checks on the
// globals at the end cannot pass on old values.
TEST_F(PanelTest, PictureFeaturesAndTheStabilizerSendTheirSwitchesAndRows) {
    Widgets& w = *widgets_;
    ASSERT_FALSE(w.chbtn_image_stabilizer_on->get_active());
    operate([&] {
        choose(w.comboboxtxt_video_mode, 2);
        choose(w.comboboxtxt_aperature_gain, 3);
        tick(w.chbtn_mirror_mode, !w.chbtn_mirror_mode->get_active());
        tick(w.chbtn_flip_mode, !w.chbtn_flip_mode->get_active());
        tick(w.chbtn_freeze, !w.chbtn_freeze->get_active());
        tick(w.chbtn_image_stabilizer_on, true);
        EXPECT_TRUE(w.comboboxtxt_is_level->get_sensitive());
        EXPECT_TRUE(w.comboboxtxt_is_filter->get_sensitive());
        choose(w.comboboxtxt_is_level, 1);
        choose(w.comboboxtxt_is_filter, 3);
        tick(w.chbtn_image_stabilizer_on, false);
        EXPECT_FALSE(w.comboboxtxt_is_level->get_sensitive());
    });
    // Mirror, flip and freeze start as the window file says, so their expected bytes are read from
    // the boxes after the run: a box that ended ticked must have sent 01. The stabilizer switch
    // sends 80 for on instead.
    const auto state = [](Gtk::CheckButton* b) { return b->get_active() ? "01" : "00"; };
    EXPECT_EQ(busFrames(),
              (Frames{"f2 2a 02", "f2 27 03", std::string("f2 30 ") + state(w.chbtn_mirror_mode),
                      std::string("f2 31 ") + state(w.chbtn_flip_mode),
                      std::string("f2 32 ") + state(w.chbtn_freeze), "f2 34 80", "f2 35 01",
                      "f2 36 03", "f2 34 00"}));
    EXPECT_EQ(videoMode, 2);
    EXPECT_EQ(aperatureGain, 3);
    EXPECT_EQ(stableizerLevel, 1);
    EXPECT_EQ(stableizerFilter, 3);
    EXPECT_TRUE(printed().empty());
}

// Writes the mode globals by hand and calls the greying methods directly. Choosing focus mode 1 or
// white balance mode 2 in the lists would send those modes' own frames and hide one caused by
// greying. It runs inside operate() so that the handlers are connected and a stray signal would be
// seen.
TEST_F(PanelTest, GreyingControlsEmitsNoSignal) {
    Widgets& w = *widgets_;
    operate([&] {
        zoomMode = 2;
        w.Set_Gui_controls_ZoomMode();
        focusMode = 1;
        w.Set_Gui_controls_FocusMode();
        awbModus = 2;
        w.Set_Gui_controls_AWB();
        w.Set_Gui_controls_AEX();
        w.Set_Gui_SpecLevels();
        w.Set_Gui_IS_control();
        // Back from positioning to mode 0, so the zoom controls are switched in both directions.
        zoomMode = 0;
        w.Set_Gui_controls_ZoomMode();
    });
    EXPECT_TRUE(busFrames().empty()) << "changing sensitivity reached the camera";
    EXPECT_TRUE(printed().empty());
}

TEST_F(PanelTest, RowsOutsideTheKnownModesLeaveTheControlsAlone) {
    Widgets& w = *widgets_;
    operate([&] {
        // Taken before the change, because the rule under test is that an unknown mode leaves the
        // state as it was, not that it gives a particular one.
        const bool zoomInUsable = w.btn_zoom_in->get_sensitive();
        // Row -1 clears the selection in GTK. The stored 255 is what -1 becomes in eight unsigned
        // bits, and it matches none of the modes 0, 1 and 2.
        w.comboboxtxt_zoom_mode->set_active(-1);
        EXPECT_EQ(zoomMode, 255) << "no active row is stored as 255";
        EXPECT_EQ(w.btn_zoom_in->get_sensitive(), zoomInUsable);
        EXPECT_FALSE(w.btn_snapshot->get_sensitive());
        // Rows 0, 1 and 2 of both these lists send a frame when chosen in the tests above; no
        // selection must not be taken for one of them.
        w.comboboxtxt_focus_mode->set_active(-1);
        w.comboboxtxt_awb_mode->set_active(-1);
        EXPECT_FALSE(w.btn_focus_tele->get_sensitive());
        EXPECT_FALSE(w.btn_wb_p2s->get_sensitive());
    });
    EXPECT_TRUE(busFrames().empty()) << "an unknown mode row must send nothing";
}

// A window file may give a slider a far wider range than the handlers were written for.
class PanelWithAWideZoomRange : public PanelTest {
  protected:
    std::string windowFile() override {
        // The search text covers both limits with their line break and indentation, so it picks
        // out the zoom range by its 16383 and depends on the window file's exact layout.
        file_ = std::make_unique<ChangedFileCopy>(VV_GLADE_SOURCE, [](std::string& text) {
            ReplaceOnce(text,
                        "<property name=\"lower\">0</property>\n"
                        "    <property name=\"upper\">16383</property>",
                        "<property name=\"lower\">-100000000</property>\n"
                        "    <property name=\"upper\">100000000</property>");
        });
        return file_->Path();
    }

    // Holds the copy beyond windowFile(), which returns only its path.
    std::unique_ptr<ChangedFileCopy> file_;
};

TEST_F(PanelWithAWideZoomRange, ZoomReadoutStaysFourDigitsAtMostWhereverTheSliderGoes) {
    Widgets& w = *widgets_;
    // Shows that the replacement took effect and the panel loaded the changed file; with the
    // original range the extreme positions below would be clamped and the test would prove little.
    ASSERT_EQ(w.scrb_zoom_pos->get_adjustment()->get_lower(), -100000000);
    operate([&] {
        choose(w.comboboxtxt_zoom_mode, 2);
        // Both ends of the new range, the usual maximum, and values around zero. With a readout
        // step of 51, -1 still divides to 0 but -52 gives -1, the first position where a minus
        // sign could appear. The check allows digits alone, so a sign fails as well as a fifth
        // character.
        for (double position : {-100000000.0, -1000000.0, -52.0, -1.0, 16383.0, 100000000.0}) {
            slide(w.scrb_zoom_pos, position);
            const std::string text = w.lbl_zoom_pos_value->get_text();
            EXPECT_TRUE(!text.empty() && text.size() <= 4 &&
                        text.find_first_not_of("0123456789") == std::string::npos)
                << "at position " << position << " the readout shows \"" << text << '"';
        }
    });
}

// Each failing transfer status reaches the console in the handler's own words.
struct FailureCase {
    // The name given to BusFault, and also the last part of the test's name.
    const char* fault;
    // The status as the console prints it, in hexadecimal without a prefix.
    const char* hex;
};

class PanelFailureTest : public PanelTest, public ::testing::WithParamInterface<FailureCase> {};

// Collects the expected console text action by action and compares it in one piece at the end. An
// action that adds nothing to the text is thereby checked to print nothing.
TEST_P(PanelFailureTest, HandlersReportFailedCommandsOnTheConsole) {
    Widgets& w = *widgets_;
    const std::string hex = GetParam().hex;
    std::string expected;
    operate([&] {
        // Opens the focus buttons, the push button and the exposure controls while the bus still
        // works, because these modes must be in force before the fault starts.
        choose(w.comboboxtxt_focus_mode, 1);
        choose(w.comboboxtxt_awb_mode, 1);
        tick(w.chbtn_man_gain, true);
        const BusFault fault(GetParam().fault);
        printed().clear();

        // Each button's message names its command and gives the status in hexadecimal.
        const std::pair<Gtk::Button*, const char*> buttons[] = {{w.btn_zoom_in, "Zoom-In"},
                                                                {w.btn_zoom_out, "Zoom-Out"},
                                                                {w.btn_zoom_stop, "Zoom-Stop"},
                                                                {w.btn_focus_tele, "Focus-In"},
                                                                {w.btn_focus_wide, "Focus-Out"},
                                                                {w.btn_focus_stop, "Focus-Stop"},
                                                                {w.btn_wb_p2s, "P2W"}};
        // With the fault "nak" the first message is " An error occured in Zoom-In call function
        // 82: " and a newline.
        for (const auto& [button, command] : buttons) {
            click(button);
            expected +=
                std::string(" An error occured in ") + command + " call function " + hex + ": \n";
        }

        tick(w.chbtn_man_gain, false);
        // From here on the messages carry neither a status nor a newline, so they follow one
        // another on a single console line.
        expected += " An error occured in AEX I2C part";
        EXPECT_FALSE(w.scrb_man_gain->get_sensitive()) << "the switch greys even when it fails";

        // Silent handlers: the failure changes nothing they show.
        choose(w.comboboxtxt_video_mode, 1);
        tick(w.chbtn_mirror_mode, !w.chbtn_mirror_mode->get_active());

        choose(w.comboboxtxt_aperature_gain, 1);
        expected += " An error occured in AEX I2C Aperture Gain";
        tick(w.chbtn_image_stabilizer_on, true);
        expected += " An error occured in AEX I2C Image Stabilizer";
        EXPECT_TRUE(w.comboboxtxt_is_level->get_sensitive())
            << "the stabilizer lists open even when the switch command fails";
        // The switch, the level and the filter report the same words, so the expected text holds
        // three equal messages in a row.
        choose(w.comboboxtxt_is_level, 0);
        expected += " An error occured in AEX I2C Image Stabilizer";
        choose(w.comboboxtxt_is_filter, 0);
        expected += " An error occured in AEX I2C Image Stabilizer";

        // This mode change prints nothing although its command fails too, and it still opens the
        // gain sliders used next.
        choose(w.comboboxtxt_awb_mode, 2);
        slide(w.scrb_man_red_gain, 4);
        expected += " An error occured in setting AWB man R gain";
        EXPECT_EQ(w.lbl_man_red_gain->get_text(), "4") << "the readout updates before sending";
        slide(w.scrb_man_blue_gain, 5);
        expected += " An error occured in setting AWB man B gain";
    });
    EXPECT_EQ(printed(), expected);
    // The gain is stored even though sending it failed, so the global follows the slider and not
    // what the camera accepted.
    EXPECT_EQ(manRedGain, 4);
}

INSTANTIATE_TEST_SUITE_P(EveryTransportFailure, PanelFailureTest,
                         ::testing::Values(FailureCase{"nodev", "80"}, FailureCase{"busy", "81"},
                                           FailureCase{"nak", "82"}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them distinct, so a new fault name must keep to
                             // that.
                             return std::string(info.param.fault);
                         });

}  // namespace
