// The control panel's Glade file against what the program asks of it: the 42 controls it
// binds by ID and class, the list rows and slider ranges its handlers interpret, readouts that
// agree with their sliders, and a window an operator can find their way in, on a 1280 x 720
// screen and on the Pi's 800 x 480 touch display. Real widgets from the real file, under X.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/glib_log.h"

namespace {

// The build has to define VV_GLADE_FILE as a string literal holding the path of the file under
// test.
const std::string kGladeFile = VV_GLADE_FILE;

// An empty list gives "", so a test can compare the result with "" and have a failure print the
// offending items, such as "btn_zoom_in, btn_snapshot".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

// The bound controls, with the GTK class each is declared as.
struct Control {
    const char* id;
    const char* gtk_class;
};

// Each class name here must also be a key in typed_lookup's map, whose at() throws for a name it
// does not hold. A control added here is picked up by every test that loops over the table, and
// the count below has to change with it.
const Control kControls[] = {
    {"window_main", "GtkWindow"},
    {"btn_zoom_in", "GtkButton"},
    {"btn_zoom_out", "GtkButton"},
    {"btn_zoom_stop", "GtkButton"},
    {"btn_go_to_pos", "GtkButton"},
    {"btn_snapshot", "GtkButton"},
    {"comboboxtxt_zoom_speed", "GtkComboBoxText"},
    {"comboboxtxt_zoom_mode", "GtkComboBoxText"},
    {"scrb_zoom_pos", "GtkScrollbar"},
    {"lbl_zoom_pos_value", "GtkLabel"},
    {"btn_focus_tele", "GtkButton"},
    {"btn_focus_wide", "GtkButton"},
    {"btn_focus_stop", "GtkButton"},
    {"comboboxtxt_focus_speed", "GtkComboBoxText"},
    {"comboboxtxt_focus_mode", "GtkComboBoxText"},
    {"btn_wb_p2s", "GtkButton"},
    {"comboboxtxt_awb_mode", "GtkComboBoxText"},
    {"lbl_man_red_gain", "GtkLabel"},
    {"scrb_man_red_gain", "GtkScrollbar"},
    {"lbl_man_blue_gain", "GtkLabel"},
    {"scrb_man_blue_gain", "GtkScrollbar"},
    {"chbtn_man_gain", "GtkCheckButton"},
    {"lbl_man_gain", "GtkLabel"},
    {"lbl_shutter", "GtkLabel"},
    {"scrb_man_gain", "GtkScrollbar"},
    {"comboboxtxt_shutter_mode", "GtkComboBoxText"},
    {"lbl_man_iris", "GtkLabel"},
    {"scrb_man_iris", "GtkScrollbar"},
    {"chbtn_wdr_mode", "GtkCheckButton"},
    {"lbl_wdr_mode", "GtkLabel"},
    {"scrb_wdr_level", "GtkScrollbar"},
    {"chbtn_dnr_mode", "GtkCheckButton"},
    {"lbl_dnr_mode", "GtkLabel"},
    {"scrb_dnr_level", "GtkScrollbar"},
    {"comboboxtxt_is_level", "GtkComboBoxText"},
    {"comboboxtxt_is_filter", "GtkComboBoxText"},
    {"comboboxtxt_aperature_gain", "GtkComboBoxText"},
    {"chbtn_mirror_mode", "GtkCheckButton"},
    {"chbtn_flip_mode", "GtkCheckButton"},
    {"chbtn_freeze", "GtkCheckButton"},
    {"chbtn_image_stabilizer_on", "GtkCheckButton"},
    {"comboboxtxt_video_mode", "GtkComboBoxText"},
};
static_assert(sizeof kControls / sizeof kControls[0] == 42, "the program binds 42 controls");

// Readout labels and the window itself take no input, so they are exempt from the tooltip rule.
bool is_operable(const Control& c) {
    const std::string cls = c.gtk_class;
    return cls != "GtkWindow" && cls != "GtkLabel";
}

// These two classes carry no text of their own that could hold a mnemonic, so they need a separate
// caption label.
bool is_slider_or_list(const Control& c) {
    const std::string cls = c.gtk_class;
    return cls == "GtkScrollbar" || cls == "GtkComboBoxText";
}

template <class W>
Gtk::Widget* lookup_as(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
    // The pointer comes back null when the ID is missing or the widget is of another class.
    // Returning it as Gtk::Widget* gives every instantiation the same signature, so they all fit
    // in one map.
    W* widget = nullptr;
    builder->get_widget(id, widget);
    return widget;
}

// The program's own kind of lookup: gtkmm's typed get_widget into a pointer of the class.
Gtk::Widget* typed_lookup(const Glib::RefPtr<Gtk::Builder>& builder, const Control& c) {
    // The class is a template argument at compile time but a string in the table, so this map,
    // built on the first call, leads from one to the other.
    static const std::map<
        std::string, std::function<Gtk::Widget*(const Glib::RefPtr<Gtk::Builder>&, const char*)>>
        by_class = {
            {"GtkWindow", lookup_as<Gtk::Window>},
            {"GtkButton", lookup_as<Gtk::Button>},
            {"GtkComboBoxText", lookup_as<Gtk::ComboBoxText>},
            {"GtkScrollbar", lookup_as<Gtk::Scrollbar>},
            {"GtkLabel", lookup_as<Gtk::Label>},
            {"GtkCheckButton", lookup_as<Gtk::CheckButton>},
        };
    return by_class.at(c.gtk_class)(builder, c.id);
}

// Names every failing control instead of stopping at the first, in table order, so the wrong-class
// test can check that exactly one ID fails.
std::vector<std::string> unbound_controls(const Glib::RefPtr<Gtk::Builder>& builder) {
    std::vector<std::string> unbound;
    for (const Control& c : kControls) {
        if (!typed_lookup(builder, c)) {
            unbound.emplace_back(c.id);
        }
    }
    return unbound;
}

// Walks depth first and puts each widget ahead of its children. A widget that is not a container
// ends its branch.
void collect(Gtk::Widget* widget, std::vector<Gtk::Widget*>& out) {
    out.push_back(widget);
    if (auto* container = dynamic_cast<Gtk::Container*>(widget)) {
        for (Gtk::Widget* child : container->get_children()) {
            collect(child, out);
        }
        if (auto* frame = dynamic_cast<Gtk::Frame*>(widget)) {
            if (frame->get_label_widget()) {
                collect(frame->get_label_widget(), out);
            }
        }
    }
}

// The root itself is part of the search, so asking a frame for its frames would return that frame
// as well.
template <class W>
std::vector<W*> descendants_of(Gtk::Widget* root) {
    std::vector<Gtk::Widget*> all;
    collect(root, all);
    std::vector<W*> found;
    for (Gtk::Widget* w : all) {
        if (auto* typed = dynamic_cast<W*>(w)) {
            found.push_back(typed);
        }
    }
    return found;
}

// Runs the main loop until the condition holds. The watchdog only keeps a broken display
// from hanging the suite; nothing here measures time.
bool run_until(const std::function<bool()>& done) {
    // Written by the watchdog's callback through a reference, and read by the loop after each
    // iteration.
    bool gave_up = false;
    // Returning false makes the timeout fire once. Being a main loop source itself, it also wakes
    // the blocking iteration below, so the loop ends after about 20 seconds even when no other
    // event arrives.
    auto watchdog = Glib::signal_timeout().connect_seconds(
        [&gave_up] {
            gave_up = true;
            return false;
        },
        20);
    auto context = Glib::MainContext::get_default();
    while (!done() && !gave_up) {
        context->iteration(true);
    }
    // The callback refers to a local variable, so it must be disconnected before this function
    // returns.
    watchdog.disconnect();
    // Handles what is already queued without blocking, so that layout work set off by the last
    // event is finished before the caller measures anything.
    while (context->pending()) {
        context->iteration(false);
    }
    // Asked again because the drained events may have changed the state; the answer holds for what
    // the caller now sees.
    return done();
}

// Loads the file afresh for each test, so scrolling or resizing in one test cannot affect the
// next.
class WindowMainFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared before loading, so that messages read later in a test come from this load and
        // what followed it.
        ClearLoggedMessages();
        builder_ = Gtk::Builder::create_from_file(kGladeFile);
        builder_->get_widget("window_main", window_);
        ASSERT_NE(window_, nullptr) << "window_main is not a GtkWindow in " << kGladeFile;
    }
    // A top-level window from a Gtk::Builder belongs to the caller, who has to delete it.
    // GoogleTest runs TearDown even after a failed SetUp; window_ is then null and the delete does
    // nothing.
    void TearDown() override { delete window_; }

    template <class W>
    W* get(const char* id) {
        W* widget = nullptr;
        builder_->get_widget(id, widget);
        return widget;
    }

    Glib::RefPtr<Gtk::Builder> builder_;
    Gtk::Window* window_ = nullptr;
};

TEST_F(WindowMainFile, BindsAllFortyTwoControlsWithTheirClassesInsideTheMainWindowAndLogsNothing) {
    EXPECT_EQ(joined(unbound_controls(builder_)), "")
        << "these controls fail the program's typed lookup";
    for (const Control& c : kControls) {
        // The raw pointer outlives the temporary RefPtr because builder_ keeps its own reference
        // to the object.
        GObject* object = builder_->get_object(c.id) ? builder_->get_object(c.id)->gobj() : nullptr;
        ASSERT_NE(object, nullptr) << c.id << " is missing";
        // gtkmm builds each object as its own subclass of the declared GTK class.
        GType declared = G_OBJECT_TYPE(object);
        // For example gtkmm__GtkButton becomes its parent GtkButton. Comparing the exact name
        // matters because the typed lookup accepts subclasses: a GtkCheckButton declared where a
        // GtkButton belongs would still pass it.
        if (g_str_has_prefix(g_type_name(declared), "gtkmm__")) {
            declared = g_type_parent(declared);
        }
        EXPECT_STREQ(g_type_name(declared), c.gtk_class)
            << c.id << " is declared under the wrong class";
        Gtk::Widget* widget = typed_lookup(builder_, c);
        // A widget is not its own ancestor, so the window is left out of the containment check.
        if (widget && widget != window_) {
            EXPECT_TRUE(widget->is_ancestor(*window_)) << c.id << " is not inside window_main";
        }
    }
    // Covers the load in SetUp as well as the lookups above, since the log was last cleared before
    // the file was read.
    EXPECT_EQ(joined(LoggedMessages()), "")
        << "loading the file or binding its controls logged warnings";
}

TEST_F(WindowMainFile, CarriesNoSignalEntriesSinceTheProgramConnectsEverySignalItself) {
    // Searches the raw text because Gtk::Builder does not connect such entries merely by loading
    // them, so the finished widgets would not reveal them.
    EXPECT_EQ(ReadFile(kGladeFile).find("<signal"), std::string::npos)
        << "the file holds a <signal> entry";
}

TEST_F(WindowMainFile, WindowIsTitledForTheOperatorAndShowsTheProductIcon) {
    EXPECT_EQ(window_->get_title(), "Halvern Vision Engineering: Lens control");
    // The icon the package installs for its desktop entry, so the task bar shows the same.
    EXPECT_EQ(window_->get_icon_name(), "vezevizevovar");
}

// Rows as the handlers read them: the row index is what reaches the camera.
struct ListRows {
    const char* id;
    int rows;  // -1 where the number of rows is free
    // Counted from 0, so 2 in a speed list means the third row, speed 3.
    int initial_row;
    // A word each row's text must contain, where the rows have a fixed meaning.
    std::vector<const char*> row_meaning;
};

// Goes through the model because a combo box offers only the text of its active row; column 0 of a
// GtkComboBoxText model holds the text.
std::vector<Glib::ustring> row_texts(Gtk::ComboBoxText* list) {
    std::vector<Glib::ustring> texts;
    for (const auto& row : list->get_model()->children()) {
        Glib::ustring text;
        row.get_value(0, text);
        texts.push_back(text);
    }
    return texts;
}

TEST_F(WindowMainFile, ListsHoldTheirRowsInTheHandlersOrderAndOpenOnTheirInitialRow) {
    // The row counts and order are fixed because handlers work from the index: inserting or moving
    // a row in the file would change what a selection sends without any lookup failing.
    const ListRows lists[] = {
        {"comboboxtxt_zoom_mode", 3, 0, {"Continuous", "Continuous", "Position"}},
        {"comboboxtxt_focus_mode", 3, 0, {"Auto", "Manual", ""}},
        {"comboboxtxt_awb_mode", 3, 0, {"Auto", "push", "Manual"}},
        {"comboboxtxt_zoom_speed", 15, 2, {}},
        {"comboboxtxt_focus_speed", 15, 2, {}},
        {"comboboxtxt_shutter_mode", -1, 0, {}},
        {"comboboxtxt_video_mode", 4, 3, {}},
        {"comboboxtxt_is_filter", 4, 2, {}},
        {"comboboxtxt_is_level", -1, 2, {}},
        {"comboboxtxt_aperature_gain", -1, 2, {}},
    };
    for (const ListRows& l : lists) {
        SCOPED_TRACE(l.id);
        auto* list = get<Gtk::ComboBoxText>(l.id);
        ASSERT_NE(list, nullptr);
        const auto texts = row_texts(list);
        if (l.rows > 0) {
            EXPECT_EQ(int(texts.size()), l.rows) << "wrong number of rows";
        }
        // Also guards the lists whose length is free: an initial row of 2 needs at least three
        // rows.
        EXPECT_GT(int(texts.size()), l.initial_row) << "too few rows for the initial row";
        EXPECT_EQ(list->get_active_row_number(), l.initial_row) << "opens on the wrong row";
        // A set drops duplicates, so it is smaller than the list as soon as two rows have the same
        // text.
        EXPECT_EQ(std::set<Glib::ustring>(texts.begin(), texts.end()).size(), texts.size())
            << "two rows read alike";
        // The second bound is needed because the checks above do not stop the test, so a list that
        // is too short still gets here.
        for (size_t r = 0; r < l.row_meaning.size() && r < texts.size(); ++r) {
            // Both sides are lowercased, so capitals in the file are free. An empty meaning is
            // found in any text, which leaves the last focus mode row unrestricted.
            EXPECT_NE(
                texts[r].lowercase().raw().find(Glib::ustring(l.row_meaning[r]).lowercase().raw()),
                std::string::npos)
                << "row " << r << " reads \"" << texts[r] << "\" but means " << l.row_meaning[r];
        }
    }
    // Row r of a speed list is speed r + 1.
    for (const char* id : {"comboboxtxt_zoom_speed", "comboboxtxt_focus_speed"}) {
        const auto texts = row_texts(get<Gtk::ComboBoxText>(id));
        for (size_t r = 0; r < texts.size(); ++r) {
            // Only the beginning must match, so row 2 may read "3" or "3" followed by more words.
            EXPECT_EQ(texts[r].raw().rfind(std::to_string(r + 1), 0), 0u)
                << id << " row " << r << " reads \"" << texts[r] << "\" but sends speed " << r + 1;
        }
    }
}

// Slider ranges as the handlers interpret them; an unset initial value means the start-up
// setting does not fit the range, and any value inside it will do.
struct SliderRange {
    const char* id;
    double lower;
    double upper;
    double initial;  // NAN where the start-up setting lies outside the range
};

TEST_F(WindowMainFile, SlidersSpanTheirHandlersRangesWithNoPageSizeAndStartAtTheStartUpSettings) {
    const SliderRange sliders[] = {
        {"scrb_zoom_pos", 0, 16383, 0},     {"scrb_man_red_gain", 0, 20, NAN},
        {"scrb_man_blue_gain", 0, 20, NAN}, {"scrb_man_gain", 0, 255, 32},
        {"scrb_man_iris", 0, 13, NAN},      {"scrb_wdr_level", 1, 127, 1},
        {"scrb_dnr_level", 1, 127, 1},
    };
    std::set<GtkAdjustment*> adjustments;
    for (const SliderRange& s : sliders) {
        SCOPED_TRACE(s.id);
        auto* slider = get<Gtk::Scrollbar>(s.id);
        ASSERT_NE(slider, nullptr);
        auto adj = slider->get_adjustment();
        // Gathers the distinct adjustments for the check after the loop. Two sliders sharing one
        // would move together, and the set would then hold fewer than seven.
        adjustments.insert(adj->gobj());
        EXPECT_EQ(adj->get_lower(), s.lower);
        EXPECT_EQ(adj->get_upper(), s.upper);
        // A scrollbar stops at upper minus page size: with a page size of 10, a range of 0 to 255
        // would end at 245.
        EXPECT_EQ(adj->get_page_size(), 0) << "a page size keeps the top of the range out of reach";
        EXPECT_GT(adj->get_step_increment(), 0) << "the arrow keys would not move it";
        EXPECT_GE(adj->get_page_increment(), adj->get_step_increment());
        // NAN compares unequal even to itself, so it has to be recognised with isnan and cannot go
        // through the equality check.
        if (std::isnan(s.initial)) {
            EXPECT_GE(adj->get_value(), s.lower);
            EXPECT_LE(adj->get_value(), s.upper);
        } else {
            EXPECT_EQ(adj->get_value(), s.initial);
        }
        // The adjustment stores a double, and a start such as 5.7 would already differ from the
        // whole number shown beside it.
        EXPECT_EQ(adj->get_value(), std::trunc(adj->get_value()))
            << "starts between two whole values";
    }
    EXPECT_EQ(adjustments.size(), std::size(sliders)) << "two sliders share one adjustment";
}

// What a slider's handler writes into its readout, slider value to text, from the documented
// rules and their examples: the zoom position shows a 51st of itself, at least 1 and capped at
// 320; the iris 0, or 5 to 17 for 1 to 13; the gains and levels their whole value.
using ReadoutText = std::map<double, std::string>;

// Division by 51 drops the fraction: 100.9 gives 1 and 102 gives 2. The lower limit turns 0 into
// 1, and 16383, which would give 321, is held at 320.
const ReadoutText kZoomReadout = {{0, "1"},       {50, "1"},      {51, "1"},
                                  {100.9, "1"},   {102, "2"},     {16320, "320"},
                                  {16370, "320"}, {16371, "320"}, {16383, "320"}};
// From 1 upwards the readout is the value plus 4, so 7 shows 11, while 0 stays 0 and does not
// become 4.
const ReadoutText kIrisReadout = {{0, "0"}, {1, "5"}, {7, "11"}, {13, "17"}};
// Shared by all gain and level sliders, whatever their range. Fractions are cut off, not rounded:
// 5.7 shows 5.
const ReadoutText kLevelReadout = {{0, "0"},     {1, "1"},    {5, "5"},   {5.7, "5"},
                                   {10, "10"},   {20, "20"},  {32, "32"}, {127, "127"},
                                   {200, "200"}, {255, "255"}};

struct Readout {
    const char* slider;
    const char* label;
    // Held by reference, so it must name a table that outlives this entry, as the constants above
    // do.
    const ReadoutText& shows;
    int widest;  // largest number the handler ever writes
};

TEST_F(WindowMainFile,
       ReadoutsSitBesideTheirSlidersAndShowWhatTheirHandlersWouldForTheInitialValue) {
    const Readout readouts[] = {
        {"scrb_zoom_pos", "lbl_zoom_pos_value", kZoomReadout, 320},
        {"scrb_man_red_gain", "lbl_man_red_gain", kLevelReadout, 20},
        {"scrb_man_blue_gain", "lbl_man_blue_gain", kLevelReadout, 20},
        {"scrb_man_gain", "lbl_man_gain", kLevelReadout, 255},
        {"scrb_man_iris", "lbl_man_iris", kIrisReadout, 17},
        {"scrb_wdr_level", "lbl_wdr_mode", kLevelReadout, 127},
        {"scrb_dnr_level", "lbl_dnr_mode", kLevelReadout, 127},
    };
    for (const Readout& r : readouts) {
        SCOPED_TRACE(r.label);
        auto* slider = get<Gtk::Scrollbar>(r.slider);
        auto* label = get<Gtk::Label>(r.label);
        ASSERT_TRUE(slider && label);
        // Looking up a double by exact key works because sliders start on whole values. A new
        // start value in the Glade file needs its own entry in the table, or the assertion below
        // stops the test.
        const auto expected = r.shows.find(slider->get_value());
        ASSERT_NE(expected, r.shows.end())
            << r.slider << " starts at " << slider->get_value()
            << ", a value this test has no documented readout for: add it to the table";
        EXPECT_EQ(label->get_text().raw(), expected->second)
            << "disagrees with " << r.slider << " at " << slider->get_value();
        // Sharing the direct parent is what counts as "beside" here; wrapping just one of the two
        // in another box would fail.
        EXPECT_EQ(label->get_parent(), slider->get_parent())
            << "is not laid out next to " << r.slider;
        EXPECT_EQ(label->get_xalign(), 1.0f) << "is not right-aligned";
        // Room is reserved for the longest number, three characters for 320 and two for 17, so the
        // label keeps its width while the slider moves.
        EXPECT_GE(label->get_width_chars(), int(std::to_string(r.widest).size()))
            << "is too narrow for " << r.widest << ", so the layout would jump";
    }
}

TEST_F(WindowMainFile, EverySliderAndListIsNamedByACaptionWithAKeyboardMnemonic) {
    // Maps each widget to the label whose mnemonic focuses it. Comparing pointers works because
    // gtkmm keeps one wrapper per GTK object.
    std::map<Gtk::Widget*, Gtk::Label*> caption_of;
    for (Gtk::Label* label : descendants_of<Gtk::Label>(window_)) {
        if (label->get_mnemonic_widget()) {
            caption_of[label->get_mnemonic_widget()] = label;
        }
    }
    for (const Control& c : kControls) {
        if (!is_slider_or_list(c)) {
            continue;
        }
        // operator[] adds a null entry for a widget without a caption, and the assertion then
        // reports it by ID.
        Gtk::Label* caption = caption_of[typed_lookup(builder_, c)];
        ASSERT_NE(caption, nullptr) << c.id << " has no caption linked to it";
        EXPECT_NE(caption->get_mnemonic_keyval(), GDK_KEY_VoidSymbol)
            << c.id << "'s caption has no mnemonic";
    }
    EXPECT_EQ(caption_of[get<Gtk::ComboBoxText>("comboboxtxt_shutter_mode")],
              get<Gtk::Label>("lbl_shutter"))
        << "lbl_shutter is greyed with the shutter list, so it must be that list's caption";
}

TEST_F(WindowMainFile, EveryButtonAndCheckButtonHasAMnemonicAndEveryOperableControlATooltip) {
    for (const Control& c : kControls) {
        if (!is_operable(c)) {
            continue;
        }
        Gtk::Widget* widget = typed_lookup(builder_, c);
        ASSERT_NE(widget, nullptr) << c.id;
        EXPECT_FALSE(widget->get_tooltip_text().empty()) << c.id << " has no tooltip";
        // Gtk::CheckButton derives from Gtk::Button, so both kinds take this branch; for sliders
        // and lists only the tooltip is checked here.
        if (auto* button = dynamic_cast<Gtk::Button*>(widget)) {
            // Both halves are needed: without use-underline the underscore is shown as plain text,
            // and without an underscore there is no letter to press.
            EXPECT_TRUE(button->get_use_underline() &&
                        button->get_label().raw().find('_') != std::string::npos)
                << c.id << " has no mnemonic";
        }
    }
}

TEST_F(WindowMainFile, NoFrameUsesOneMnemonicLetterTwice) {
    const auto frames = descendants_of<Gtk::Frame>(window_);
    // Without a minimum, a file with no frames at all would pass the loop below untested.
    EXPECT_GE(frames.size(), 6u) << "the controls are not grouped in frames";
    for (Gtk::Frame* frame : frames) {
        std::map<guint, std::vector<std::string>> by_key;
        // Takes in every label below the frame, both captions and the labels inside buttons,
        // because they all compete for the same Alt keys.
        for (Gtk::Label* label : descendants_of<Gtk::Label>(frame)) {
            const guint key = label->get_mnemonic_keyval();
            if (key != GDK_KEY_VoidSymbol) {
                // Folded to lower case because "_Stop" and "re_set" both answer to Alt+S.
                by_key[gdk_keyval_to_lower(key)].push_back(label->get_text());
            }
        }
        for (const auto& [key, labels] : by_key) {
            EXPECT_EQ(labels.size(), 1u) << "frame \"" << frame->get_label() << "\" gives Alt+"
                                         << gdk_keyval_name(key) << " to " << joined(labels);
        }
    }
}

// Mnemonics belong to the whole window: two buttons sharing a letter would only pass the
// focus back and forth instead of pressing either.
TEST_F(WindowMainFile, NoTwoButtonsOrCheckButtonsShareAMnemonicLetter) {
    std::map<guint, std::vector<std::string>> by_key;
    for (const Control& c : kControls) {
        auto* button = dynamic_cast<Gtk::Button*>(typed_lookup(builder_, c));
        if (button == nullptr) {
            continue;
        }
        // A button with plain text has the label as its direct child. One that also holds an image
        // wraps it in a container, so the fallback searches deeper and keeps the last label it
        // finds.
        auto* label = dynamic_cast<Gtk::Label*>(button->get_child());
        if (label == nullptr) {
            for (Gtk::Label* inner : descendants_of<Gtk::Label>(button)) {
                label = inner;
            }
        }
        ASSERT_NE(label, nullptr) << c.id << " shows no label";
        // Buttons without any mnemonic would gather under GDK_KEY_VoidSymbol, so two of those
        // would also be reported as a clash.
        by_key[gdk_keyval_to_lower(label->get_mnemonic_keyval())].push_back(c.id);
    }
    for (const auto& [key, ids] : by_key) {
        EXPECT_EQ(ids.size(), 1u) << "Alt+" << gdk_keyval_name(key) << " is given to "
                                  << joined(ids);
    }
}

TEST_F(WindowMainFile, OpensAtItsNaturalSizeOnA1280x720ScreenWithoutScrolling) {
    int min_width = 0, natural_width = 0, min_height = 0, natural_height = 0;
    // The height depends on the width because text can wrap, so the natural width is settled first
    // and the height is then asked for at that width.
    window_->get_preferred_width(min_width, natural_width);
    window_->get_preferred_height_for_width(natural_width, min_height, natural_height);
    ASSERT_LE(natural_width, 1280) << "the window is wider than the screen";
    // Leaves 656 pixels for the window's own content.
    ASSERT_LE(natural_height, 720 - 64)
        << "the window leaves no room for a title bar and a desktop panel";

    window_->show();
    // Showing a window only requests it; its size is real once the main loop has handled the
    // events that map and allocate it, so measuring earlier would read stale values.
    ASSERT_TRUE(run_until([&] {
        return window_->get_mapped() && window_->get_allocated_width() == natural_width;
    })) << "the window never came up at its natural width "
        << natural_width;
    for (auto* scrolled : descendants_of<Gtk::ScrolledWindow>(window_)) {
        for (auto adj : {scrolled->get_hadjustment(), scrolled->get_vadjustment()}) {
            // Upper minus lower is the size of the content and the page size is the visible part,
            // so content that fits leaves nothing to scroll in either direction.
            EXPECT_LE(adj->get_upper() - adj->get_lower(), adj->get_page_size())
                << "the content needs scrolling";
        }
    }
}

// The Pi's display whole, and what a title bar and the desktop panel leave of it.
class WindowMainOnTheTouchDisplay : public WindowMainFile,
                                    public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(WindowMainOnTheTouchDisplay, EveryControlCanBeScrolledFullyIntoView) {
    const auto [width, height] = GetParam();
    // GTK does not shrink a window below the minimum its content needs. If that minimum is larger
    // than the requested size, the wait below runs into the watchdog and the assertion reports the
    // size.
    window_->resize(width, height);
    window_->show();
    // A C++17 lambda cannot capture structured bindings directly, so width and height are copied
    // into captures of the same names.
    ASSERT_TRUE(run_until([&, width = width, height = height] {
        return window_->get_mapped() && window_->get_allocated_width() == width &&
               window_->get_allocated_height() == height;
    })) << "the window cannot be made "
        << width << " x " << height;

    for (const Control& c : kControls) {
        // The window contains the scrolled areas and sits in none of them, so the ancestor check
        // below would fail for it. Wrapping one side in std::string compares the text and not two
        // pointers.
        if (c.id == std::string("window_main")) {
            continue;
        }
        SCOPED_TRACE(c.id);
        Gtk::Widget* widget = typed_lookup(builder_, c);
        auto* scrolled =
            dynamic_cast<Gtk::ScrolledWindow*>(widget->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
        ASSERT_NE(scrolled, nullptr) << "is outside any scrollable area";
        const int w = widget->get_allocated_width(), h = widget->get_allocated_height();
        // A control without any area would pass the bounds check at the end while being invisible.
        ASSERT_GT(w * h, 0) << "has no room on screen";

        // Scroll just far enough to show it, as the operator would, then see where it lands.
        auto hadj = scrolled->get_hadjustment(), vadj = scrolled->get_vadjustment();
        int vx = 0, vy = 0;
        ASSERT_TRUE(widget->translate_coordinates(*scrolled->get_child(), 0, 0, vx, vy));
        // The translated position is relative to what is currently visible, so the scroll offset
        // is added to get the place within the content: 30 below the visible top with 200 scrolled
        // away is 230.
        const double x = vx + hadj->get_value(), y = vy + vadj->get_value();
        // clamp_page moves the value no further than needed. With 400 visible from 0 and a control
        // spanning 500 to 540, the value becomes 140.
        hadj->clamp_page(x, x + w);
        vadj->clamp_page(y, y + h);
        int wx = 0, wy = 0;
        // Measured afresh against the window, because scrolling has just moved the control.
        ASSERT_TRUE(widget->translate_coordinates(*window_, 0, 0, wx, wy));
        // All four edges must be inside, so a control larger than the visible area fails as well,
        // however it is scrolled.
        EXPECT_TRUE(wx >= 0 && wy >= 0 && wx + w <= width && wy + h <= height)
            << "lands at " << wx << "," << wy << " size " << w << "x" << h << ", outside the "
            << width << "x" << height << " window";
    }
}

INSTANTIATE_TEST_SUITE_P(PisDisplay, WindowMainOnTheTouchDisplay,
                         ::testing::Values(std::make_pair(800, 480), std::make_pair(800, 400)),
                         [](const auto& info) {
                             // Gives the cases readable names such as 800x480 in place of a
                             // running index; GoogleTest accepts only letters, digits and
                             // underscores here.
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

TEST(WindowMainFileWithAWrongClass, AScaleInPlaceOfAScrollbarFailsThatControlsTypedLookup) {
    for (const Control& c : kControls) {
        if (c.gtk_class != std::string("GtkScrollbar")) {
            continue;
        }
        SCOPED_TRACE(c.id);
        // One control is changed per pass, in a copy, so the real file stays as it is. The search
        // text expects class directly before id, so reordering those attributes in the Glade file
        // breaks this test.
        const ChangedFileCopy copy(kGladeFile, [&c](std::string& text) {
            ReplaceOnce(text, std::string("class=\"GtkScrollbar\" id=\"") + c.id + "\"",
                        std::string("class=\"GtkScale\" id=\"") + c.id + "\"");
        });

        // The lookup of the changed control is meant to log a critical message, so this is
        // declared before the file is loaded and stays in scope for the rest of the pass.
        CriticalsExpected criticals_expected;
        ClearLoggedMessages();
        auto builder = Gtk::Builder::create_from_file(copy.Path());
        // GtkScale and GtkScrollbar are both ranges but neither derives from the other, so the
        // cast fails for the changed control alone and the list holds just its ID.
        EXPECT_EQ(joined(unbound_controls(builder)), c.id)
            << "the typed lookup did not catch the wrong class";
        EXPECT_NE(joined(LoggedMessages()).find("dynamic_cast<> failed"), std::string::npos)
            << "the failed lookup was not reported: " << joined(LoggedMessages());
        Gtk::Window* window = nullptr;
        builder->get_widget("window_main", window);
        // There is no fixture here to clean up, so each pass deletes the window that its own
        // builder created.
        delete window;
    }
}

}  // namespace
