/*
 * Turns a command line's words into a Perform, a function that carries the command out when it is
 * given the told state, and describes the same commands for help, completion and fronts. The
 * parsers only check: a refused line gives nullopt, and the sending waits until the Perform runs.
 * kCommands ties each name to its parser, completion and help, and Find serves the lookups by
 * name. Settings is a second list, whose lines must stay ones the parsers accept. Performs keep
 * references to the constant tables here, so those tables must have static lifetime.
 */
#include "control/grammar.h"

#include <algorithm>
#include <iterator>

#include "camera/camera_settings.h"
#include "camera/i2c_transport.h"
#include "camera/operations.h"
#include "control/actions.h"
#include "control/grammar_table.h"
#include "control/told_script.h"
#include "control/words.h"

namespace control {

namespace {

using grammar::Perform;
using namespace actions;

// The panel's controls' ranges: what a list offers or a slider reaches.
constexpr Range kSpeed{"the speed", 1, kMaxSpeed};
// The ends of a Range are both allowed values. The same constants feed the parsers, the help text
// and the limits in Settings, so a change here reaches all three.
constexpr Range kZoomPosition{"the position", 0, kMaxZoomPosition};
constexpr Range kWhiteBalanceGain{"the gain", 0, kMaxWhiteBalanceGain};
// 255 is the most an unsigned char holds, which is what the senders of values take; a wider range
// would be cut short on the way to them.
constexpr Range kExposureGain{"the gain", 0, 255};
constexpr Range kIris{"the iris", 0, kMaxIris};
constexpr Range kShutter{"the shutter setting", 0, 7};
// The lowest level is 1, so "wdr 0" is refused; switching off has its own word.
constexpr Range kLevel{"the level", 1, 127};
// The completion rows of video-mode and aperture spell out 0 to 3 by hand, so they must change
// along with this range and kApertureGain.
constexpr Range kVideoMode{"the video mode", 0, 3};
constexpr Range kApertureGain{"the aperture gain", 0, 3};
constexpr Range kStabilizerLevel{"the level", 0, 3};
// The stabilizer's help prints the span of kStabilizerLevel for level and filter alike, which is
// right only while the two ranges are equal.
constexpr Range kStabilizerFilter{"the filter", 0, 3};

// The speed a drive goes at before any is chosen: the panel's start-up speed.
unsigned StartSpeed() {
    // The loader fills a whole set of defaults, so the array has room for kDefaultValueCount of
    // them though only one is read.
    unsigned char values[kDefaultValueCount] = {};
    LoadDefaultValuesAtStartUp(values);
    return values[kDefaultZoomSpeed];
}

// zoom and focus: a drive either way at the speed of --speed (or the last one set), or stop.
struct Drive {
    const char* forward;
    const char* backward;
    // It returns no status, so a command's result comes from the drive that follows it.
    void (*setSpeed)(unsigned char speed);
    unsigned char (*drive)(ToldState&, int direction);  // +1 forward, -1 backward, 0 stop
};

// The order of the words carries the direction: the first is sent as +1 and the second as -1, so
// "in" and "tele" must come first to match ZoomDrive and FocusDrive.
const Drive kZoomDrive{"in", "out", SetZoomSpeed, ZoomDrive};
const Drive kFocusDrive{"tele", "wide", SetFocusSpeed, FocusDrive};

// Guards ParseDrive, which takes any word other than "stop" and the forward one as backward.
// ParseZoom and ParseFocus must ask this before they hand a word over.
bool IsDriveWord(const Drive& d, const std::string& word) {
    return word == d.forward || word == d.backward || word == "stop";
}

// Shared by zoom and focus. The returned Perform holds d by reference, so d must outlive it, as
// kZoomDrive and kFocusDrive do.
std::optional<Perform> ParseDrive(Words& p, const Drive& d, const char* allowed) {
    const std::string word = p.Word();
    if (word == "stop") {
        // The speed is not read on this path, so "zoom stop --speed 3" is refused as having an
        // option that does not belong.
        if (!p.Expect(1, p.command() + " stop alone") ||
            !p.NoOtherOptions(p.command() + " stop takes no options")) {
            return std::nullopt;
        }
        return Perform([&d](ToldState& s) { return d.drive(s, 0); });
    }
    std::optional<unsigned> speed;
    const std::string takes =
        p.command() + " " + d.forward + " and " + d.backward + " take --speed";
    // The speed is asked for before NoOtherOptions, which then refuses only what no one asked for.
    // Left out, the speed stays empty and is no error.
    if (!p.Expect(1, allowed) || !p.Option("speed", kSpeed, speed) || !p.NoOtherOptions(takes)) {
        return std::nullopt;
    }
    const int direction = word == d.forward ? 1 : -1;
    return Perform([&d, speed, direction](ToldState& s) {
        // The speed has to be set before the drive starts, since the drive goes at the last one
        // set. Without --speed the setter is not called, so an earlier choice stays in force.
        if (speed) {
            d.setSpeed(static_cast<unsigned char>(*speed));
        }
        return d.drive(s, direction);
    });
}

std::optional<Perform> ParseZoom(Words& p) {
    const char* allowed = "in, out, stop or to POSITION";
    const std::string word = p.Word();
    if (IsDriveWord(kZoomDrive, word)) {
        return ParseDrive(p, kZoomDrive, allowed);
    }
    if (word == "to") {
        // Words are counted after the command's name: in "zoom to 500", "to" is word 0 and "500"
        // is word 1. Checking for two words first means Number has a word to read.
        if (!p.Expect(2, "zoom to POSITION") || !p.NoOtherOptions("zoom to takes no options")) {
            return std::nullopt;
        }
        const std::optional<unsigned> position = p.Number(1, kZoomPosition);
        if (!position) {
            return std::nullopt;
        }
        return Perform([position](ToldState& s) { return GoToZoomPosition(s, *position); });
    }
    // "zoom" with nothing after it ends here too, and is answered with the list of what is
    // allowed.
    p.UnknownWord(allowed);
    return std::nullopt;
}

struct NamedMode {
    const char* word;
    unsigned char mode;
};

// ParseFocus accepts these words and Settings offers them in this order. The allowed text,
// completion and help of focus name them separately, so a new row here needs those changed as
// well.
constexpr NamedMode kFocusModes[] = {
    {"auto", kFocusAuto}, {"manual", kFocusManual}, {"other", kFocusOther}};

std::optional<Perform> ParseFocus(Words& p) {
    const char* allowed = "auto, manual, other, tele, wide or stop";
    const std::string word = p.Word();
    if (IsDriveWord(kFocusDrive, word)) {
        return ParseDrive(p, kFocusDrive, allowed);
    }
    const auto mode = std::find_if(std::begin(kFocusModes), std::end(kFocusModes),
                                   [&](const NamedMode& m) { return word == m.word; });
    if (mode == std::end(kFocusModes)) {
        p.UnknownWord(allowed);
        return std::nullopt;
    }
    if (!p.Expect(1, allowed) || !p.NoOtherOptions("focus modes take no options")) {
        return std::nullopt;
    }
    const unsigned char chosen = mode->mode;
    return Perform([chosen](ToldState& s) { return SelectFocusMode(s, chosen); });
}

// wb, exposure and stabilizer: words that take no values ("wb auto"), and one word ("wb
// manual") whose values may also come alone ("wb --red 12"), which then send that word's mode
// only where the module was not told it.
struct PlainWord {
    const char* word;
    unsigned char (*perform)(ToldState&);
};

struct ValueOption {
    const char* name;
    Range range;
    unsigned char (*send)(unsigned char);
    // A pointer to member lets a constant table name a field before there is any told state; the
    // Perform applies it to the state it is given.
    std::optional<unsigned> ToldState::*told;
};

struct ModeWithValues {
    const char* allowed;
    std::vector<PlainWord> plainWords;
    const char* valuesWord;
    std::vector<ValueOption> values;  // sent in the window's order, whatever the command line's
    // Sends the values word's mode: always where the word is given, else only where needed.
    unsigned char (*selectMode)(ToldState&, bool always);
};

// After "wb auto", "wb --red 12" sends manual mode and then the gain; "wb --red 20" after that
// sends the gain alone. "wb manual" sends the mode each time.
const ModeWithValues kWhiteBalance{
    "auto, push or manual [--red N] [--blue N]",
    {{"auto", [](ToldState& s) { return SelectWhiteBalanceMode(s, kWhiteBalanceAuto); }},
     {"push", PushWhiteBalanceOnce}},
    "manual",
    {{"red", kWhiteBalanceGain, SetRedGain, &ToldState::redGain},
     {"blue", kWhiteBalanceGain, SetBlueGain, &ToldState::blueGain}},
    [](ToldState& s, bool always) {
        return always ? SelectWhiteBalanceMode(s, kWhiteBalanceManual)
                      : EnsureWhiteBalanceMode(s, kWhiteBalanceManual);
    },
};

// One optional bool stands for both modes: false is auto, true is manual, and empty is not known.
// Ensure sends the switch for empty as well as for false, so "exposure --gain 10" works on a
// module not yet told anything.
const ModeWithValues kExposure{
    "auto, or manual [--gain N] [--iris N] [--shutter N]",
    {{"auto", [](ToldState& s) { return Remember(s.manualExposure, false, SetManualExposure); }}},
    "manual",
    {{"gain", kExposureGain, SetManualGain, &ToldState::exposureGain},
     {"iris", kIris, SetIris, &ToldState::iris},
     {"shutter", kShutter, SetShutter, &ToldState::shutter}},
    [](ToldState& s, bool always) {
        return always ? Remember(s.manualExposure, true, SetManualExposure)
                      : Ensure(s.manualExposure, SetManualExposure);
    },
};

// Here the word that takes values is "on", so "stabilizer --level 2" also turns the stabilizer on
// unless it was told so.
const ModeWithValues kStabilizer{
    "off, or on [--level N] [--filter N]",
    {{"off", [](ToldState& s) { return Remember(s.stabilizer, false, SetStabilizer); }}},
    "on",
    {{"level", kStabilizerLevel, SetStabilizerLevel, &ToldState::stabilizerLevel},
     {"filter", kStabilizerFilter, SetStabilizerFilter, &ToldState::stabilizerFilter}},
    [](ToldState& s, bool always) {
        return always ? Remember(s.stabilizer, true, SetStabilizer)
                      : Ensure(s.stabilizer, SetStabilizer);
    },
};

// "--red and --blue", "--gain, --iris and --shutter".
std::string OptionList(const std::vector<ValueOption>& values) {
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The first entry is tested before the last, so a list of one gives just its name, without
        // an " and ".
        const char* before = i == 0 ? "" : i + 1 == values.size() ? " and " : ", ";
        list += before + std::string("--") + values[i].name;
    }
    return list;
}

// Takes three forms: a plain word, the values word with or without options, and options alone. The
// Perform keeps mode by reference, so only tables with static lifetime may be passed.
std::optional<Perform> ParseModeWithValues(Words& p, const ModeWithValues& mode) {
    const std::string word = p.Word();
    // given runs parallel to mode.values: given[i] is the value for values[i], or empty. All
    // options are read before the word is judged, so a bad number is refused whatever the word is.
    std::vector<std::optional<unsigned>> given(mode.values.size());
    for (std::size_t i = 0; i < mode.values.size(); ++i) {
        if (!p.Option(mode.values[i].name, mode.values[i].range, given[i])) {
            return std::nullopt;
        }
    }
    const bool anyGiven =
        std::any_of(given.begin(), given.end(), [](const auto& v) { return v.has_value(); });
    const std::string valuesCommand = p.command() + " " + mode.valuesWord;  // "wb manual"
    for (const PlainWord& plain : mode.plainWords) {
        if (word != plain.word) {
            continue;
        }
        const std::string goWith = OptionList(mode.values) + " go with " + valuesCommand;
        if (!p.Expect(1, mode.allowed) || !p.NoOtherOptions(goWith)) {
            return std::nullopt;
        }
        // The options were already asked for above, so NoOtherOptions lets them pass and they must
        // be refused here: "wb auto --red 12" fails with "--red and --blue go with wb manual".
        if (anyGiven) {
            p.Fail(goWith);
            return std::nullopt;
        }
        return Perform(plain.perform);
    }
    const bool named = word == mode.valuesWord;
    // An empty word is let through at this point, since it may be the form with options alone.
    if (!named && !word.empty()) {
        p.UnknownWord(mode.allowed);
        return std::nullopt;
    }
    const std::string takes = valuesCommand + " takes " + OptionList(mode.values);
    // "wb manual" has one word and "wb --red 12" has none, so the count expected depends on the
    // form; "wb manual 12" is refused.
    if (!p.Expect(named ? 1 : 0, mode.allowed) || !p.NoOtherOptions(takes)) {
        return std::nullopt;
    }
    // Neither a word nor an option leaves nothing to do, so a bare "wb" is refused. "wb manual"
    // without options is valid and only selects the mode.
    if (!named && !anyGiven) {
        p.UnknownWord(mode.allowed);
        return std::nullopt;
    }
    return Perform([&mode, named, given](ToldState& s) {
        // The mode goes first because the values need it. "exposure --shutter 3 --gain 10" selects
        // manual if needed, then sends gain 10, then shutter 3. The first failure ends the loop:
        // later values are not sent, while those already taken stay recorded.
        unsigned char status = mode.selectMode(s, named);
        for (std::size_t i = 0; i < given.size() && status == kStatusOk; ++i) {
            if (given[i]) {
                const ValueOption& v = mode.values[i];
                status = RememberValue(s.*v.told, *given[i], v.send);
            }
        }
        return status;
    });
}

// wdr and dnr: off, on, or a level (which needs the switch on).
struct SwitchWithLevel {
    std::optional<bool> ToldState::*on;
    unsigned char (*sendSwitch)(bool);
    std::optional<unsigned> ToldState::*level;
    unsigned char (*sendLevel)(unsigned char);
};

const SwitchWithLevel kWideDynamicRange{&ToldState::wideDynamicRange, SetWideDynamicRange,
                                        &ToldState::wdrLevel, SetWdrLevel};
const SwitchWithLevel kNoiseReduction{&ToldState::noiseReduction, SetNoiseReduction,
                                      &ToldState::dnrLevel, SetDnrLevel};

std::optional<Perform> ParseSwitchOrLevel(Words& p, const SwitchWithLevel& control) {
    const std::string allowed = "off, on or a LEVEL from " + Span(kLevel);
    if (!p.Expect(1, allowed) || !p.NoOtherOptions("it takes no options")) {
        return std::nullopt;
    }
    const std::string word = p.Word();
    if (word == "on" || word == "off") {
        const bool on = word == "on";
        return Perform([&control, on](ToldState& s) {
            return Remember(s.*control.on, on, control.sendSwitch);
        });
    }
    // Anything with a character other than a digit, such as "high" or "-5", is answered with the
    // full list of choices; "200" goes on to Number and is held against the range there.
    if (word.find_first_not_of("0123456789") != std::string::npos) {
        p.UnknownWord(allowed);
        return std::nullopt;
    }
    const std::optional<unsigned> level = p.Number(0, kLevel);
    if (!level) {
        return std::nullopt;
    }
    return Perform([&control, level](ToldState& s) {
        // "wdr 40" with WDR off or unknown sends the switch, then level 40; if the switch fails
        // the level is not sent. The inner lambdas may capture by reference because InOrder runs
        // them before this call returns.
        return InOrder(
            {[&] { return Ensure(s.*control.on, control.sendSwitch); },
             [&] { return RememberValue(s.*control.level, *level, control.sendLevel); }});
    });
}

// video-mode and aperture: one setting, numbered as the panel's list rows.
std::optional<Perform> ParseSetting(Words& p, const Range& range,
                                    std::optional<unsigned> ToldState::*told,
                                    unsigned char (*send)(unsigned char)) {
    if (!p.Expect(1, "a number from " + Span(range)) || !p.NoOtherOptions("it takes no options")) {
        return std::nullopt;
    }
    const std::optional<unsigned> setting = p.Number(0, range);
    if (!setting) {
        return std::nullopt;
    }
    // Everything is captured by copy, as the parameters are gone when the Perform runs. The field
    // is looked up in the state passed in then, so one parser serves both commands.
    return Perform([=](ToldState& s) { return RememberValue(s.*told, *setting, send); });
}

std::optional<Perform> ParseOnOff(Words& p, std::optional<bool> ToldState::*told,
                                  unsigned char (*send)(bool)) {
    if (!p.Expect(1, "on or off") || !p.NoOtherOptions("it takes no options")) {
        return std::nullopt;
    }
    const std::string word = p.Word();
    if (word != "on" && word != "off") {
        p.UnknownWord("on or off");
        return std::nullopt;
    }
    const bool on = word == "on";
    // Remember sends even when the told state already holds this value, so a repeated "mirror on"
    // goes to the module again.
    return Perform([=](ToldState& s) { return Remember(s.*told, on, send); });
}

// One line of help: the usage, then what it does at the help's column (or on the next line
// where the usage is too long), continued on further lines at that column.
struct HelpLine {
    std::string usage;
    std::vector<std::string> says;
};

// Which words follow which, for completion: after the command, after one of its first words.
struct Follows {
    const char* after;  // "" right after the command
    std::vector<const char*> words;
};

// The parser does not look at completion or help, so a word or option added to a parser must be
// added to both by hand, or it works without being offered.
struct Command {
    const char* name;
    grammar::ParseFunction parse;
    std::vector<Follows> completion;
    std::vector<HelpLine> help;
};

// Must stay above kCommands: objects in one source file are initialized in the order they are
// defined, and the zoom and focus rows copy this text while the table is being built.
const std::string kSpeedHelp =
    "(speed " + Span(kSpeed) + ", default " + std::to_string(StartSpeed()) + ")";

// clang-format off
const Command kCommands[] = {
    {"zoom", ParseZoom,
     {{"", {"in", "out", "stop", "to"}}, {"in", {"--speed"}}, {"out", {"--speed"}}},
     {{"lensctl zoom in|out [--speed N]", {"drive the zoom " + kSpeedHelp}},
      {"lensctl zoom stop", {"stop the zoom"}},
      {"lensctl zoom to POSITION", {"set the position (" + Span(kZoomPosition) + ") and go there"}}}},
    {"focus", ParseFocus,
     {{"", {"auto", "manual", "other", "tele", "wide", "stop"}}, {"tele", {"--speed"}},
      {"wide", {"--speed"}}},
     {{"lensctl focus auto|manual|other", {"choose the focus mode"}},
      {"lensctl focus tele|wide [--speed N]", {"drive the focus " + kSpeedHelp + ";",
                                               "switches to manual focus first"}},
      {"lensctl focus stop", {"stop the focus"}}}},
    {"wb", [](Words& p) { return ParseModeWithValues(p, kWhiteBalance); },
     {{"", {"auto", "push", "manual", "--red", "--blue"}}, {"manual", {"--red", "--blue"}}},
     {{"lensctl wb auto", {"automatic white balance"}},
      {"lensctl wb push", {"one-push white balance: one-push mode, then a push"}},
      {"lensctl wb manual [--red N] [--blue N]",
       {"manual white balance, gains " + Span(kWhiteBalanceGain)}}}},
    {"exposure", [](Words& p) { return ParseModeWithValues(p, kExposure); },
     {{"", {"auto", "manual", "--gain", "--iris", "--shutter"}},
      {"manual", {"--gain", "--iris", "--shutter"}}},
     {{"lensctl exposure auto", {"automatic exposure"}},
      {"lensctl exposure manual [--gain N] [--iris N] [--shutter N]",
       {"manual exposure: gain " + Span(kExposureGain) + ", iris " + Span(kIris) + ",",
        "shutter setting " + Span(kShutter)}}}},
    {"wdr", [](Words& p) { return ParseSwitchOrLevel(p, kWideDynamicRange); },
     {{"", {"off", "on"}}},
     {{"lensctl wdr off|on|LEVEL",
       {"wide dynamic range; a LEVEL (" + Span(kLevel) + ") turns it on"}}}},
    {"dnr", [](Words& p) { return ParseSwitchOrLevel(p, kNoiseReduction); },
     {{"", {"off", "on"}}},
     {{"lensctl dnr off|on|LEVEL",
       {"noise reduction; a LEVEL (" + Span(kLevel) + ") turns it on"}}}},
    {"video-mode",
     [](Words& p) { return ParseSetting(p, kVideoMode, &ToldState::videoMode, SetVideoMode); },
     {{"", {"0", "1", "2", "3"}}},
     {{"lensctl video-mode N", {"video mode " + Span(kVideoMode)}}}},
    {"aperture",
     [](Words& p) { return ParseSetting(p, kApertureGain, &ToldState::apertureGain, SetApertureGain); },
     {{"", {"0", "1", "2", "3"}}},
     {{"lensctl aperture N", {"aperture gain " + Span(kApertureGain)}}}},
    {"mirror", [](Words& p) { return ParseOnOff(p, &ToldState::mirror, SetMirror); },
     {{"", {"on", "off"}}},
     {{"lensctl mirror on|off", {"mirror the picture"}}}},
    {"flip", [](Words& p) { return ParseOnOff(p, &ToldState::flip, SetFlip); },
     {{"", {"on", "off"}}},
     {{"lensctl flip on|off", {"flip the picture"}}}},
    {"freeze", [](Words& p) { return ParseOnOff(p, &ToldState::freeze, SetFreeze); },
     {{"", {"on", "off"}}},
     {{"lensctl freeze on|off", {"freeze the picture"}}}},
    {"stabilizer", [](Words& p) { return ParseModeWithValues(p, kStabilizer); },
     {{"", {"off", "on", "--level", "--filter"}}, {"on", {"--level", "--filter"}}},
     {{"lensctl stabilizer off", {"image stabilizer off"}},
      {"lensctl stabilizer on [--level N] [--filter N]",
       {"image stabilizer on; level and filter " + Span(kStabilizerLevel)}}}},
};
// clang-format on

const Command* Find(const std::string& name) {
    // Only an exact name matches. The pointer leads into kCommands, so it stays valid and is not
    // to be freed; every caller has to handle the null of an unknown name.
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const Command& c) { return name == c.name; });
    return command == std::end(kCommands) ? nullptr : &*command;
}

// Focus has no ModeWithValues table, so its choices are read from kFocusModes instead.
std::vector<std::string> ModeWords() {
    std::vector<std::string> words;
    for (const NamedMode& m : kFocusModes) {
        words.push_back(m.word);
    }
    return words;
}

// wb and exposure as a choice: their plain words and the word that takes values.
std::vector<std::string> ModeWords(const ModeWithValues& mode) {
    std::vector<std::string> words;
    for (const PlainWord& plain : mode.plainWords) {
        words.push_back(plain.word);
    }
    words.push_back(mode.valuesWord);
    return words;
}

// The returned function reads the field each time it is called, so it follows the state. The
// result is empty when no mode was told, or when word itself has none for the mode.
std::function<std::optional<std::string>(const ToldState&)> ToldMode(
    std::optional<unsigned char> ToldState::*member, std::optional<std::string> (*word)(unsigned char)) {
    return [member, word](const ToldState& s) { return s.*member ? word(*(s.*member)) : std::nullopt; };
}

std::function<std::optional<std::string>(const ToldState&)> ToldSwitch(std::optional<bool> ToldState::*member) {
    return [member](const ToldState& s) -> std::optional<std::string> {
        // This asks whether a value is present, not whether it is true: a stored false must come
        // out as "off", and only an empty field as unknown.
        if (!(s.*member)) {
            return std::nullopt;
        }
        return *(s.*member) ? "on" : "off";
    };
}

std::function<std::optional<std::string>(const ToldState&)> ToldNumber(std::optional<unsigned> ToldState::*member) {
    return [member](const ToldState& s) -> std::optional<std::string> {
        if (!(s.*member)) {
            return std::nullopt;
        }
        return std::to_string(*(s.*member));
    };
}

// The command word is also the start of the line: "mirror" makes "mirror {}", which a front fills
// to "mirror on". The two zeros fill the number limits, which a switch does not use.
Setting Switch(const char* id, const char* label, const char* command, std::optional<bool> ToldState::*told) {
    return {id, label, Setting::Kind::kSwitch, command + std::string(" {}"), {"on", "off"}, 0, 0,
            ToldSwitch(told)};
}

// The limits come from the Range itself. Given the one the command's parser checks, a front cannot
// offer a number that the parser then refuses.
Setting Number(const char* id, const char* label, std::string line, const Range& range,
               std::optional<unsigned> ToldState::*told) {
    return {id, label, Setting::Kind::kNumber, std::move(line), {}, range.low, range.high, ToldNumber(told)};
}

}  // namespace

// Built at the first call and kept, so the reference stays valid. Each line that is not empty must
// parse once {} is replaced by one of its words or a number in its range. Values that need a mode
// use the form that sets it: a front sending "wb --red 12" may also move white balance to manual,
// and "wdr 40" may turn WDR on.
const std::vector<Setting>& Settings() {
    using Kind = Setting::Kind;
    // clang-format off
    static const std::vector<Setting> settings{
        Number("zoom_position", "Zoom position", "zoom to {}", kZoomPosition, &ToldState::zoomPosition),
        Number("zoom_speed", "Zoom speed", "", kSpeed, &ToldState::zoomSpeed),
        {"focus_mode", "Focus mode", Kind::kChoice, "focus {}", ModeWords(), 0, 0,
         ToldMode(&ToldState::focusMode, FocusModeWord)},
        Number("focus_speed", "Focus speed", "", kSpeed, &ToldState::focusSpeed),
        {"white_balance", "White balance", Kind::kChoice, "wb {}", ModeWords(kWhiteBalance), 0, 0,
         ToldMode(&ToldState::whiteBalanceMode, WhiteBalanceModeWord)},
        Number("red_gain", "Red gain", "wb --red {}", kWhiteBalanceGain, &ToldState::redGain),
        Number("blue_gain", "Blue gain", "wb --blue {}", kWhiteBalanceGain, &ToldState::blueGain),
        {"exposure", "Exposure", Kind::kChoice, "exposure {}", ModeWords(kExposure), 0, 0,
         [](const ToldState& s) -> std::optional<std::string> {
             // Exposure is kept as a switch but offered as a choice, so ToldSwitch's "on" and
             // "off" would not match. The words here must equal those ModeWords gives for
             // kExposure.
             if (!s.manualExposure) {
                 return std::nullopt;
             }
             return *s.manualExposure ? "manual" : "auto";
         }},
        Number("exposure_gain", "Exposure gain", "exposure --gain {}", kExposureGain, &ToldState::exposureGain),
        Number("iris", "Iris", "exposure --iris {}", kIris, &ToldState::iris),
        Number("shutter", "Shutter", "exposure --shutter {}", kShutter, &ToldState::shutter),
        Switch("wdr", "Wide dynamic range", "wdr", &ToldState::wideDynamicRange),
        Number("wdr_level", "WDR level", "wdr {}", kLevel, &ToldState::wdrLevel),
        Switch("dnr", "Noise reduction", "dnr", &ToldState::noiseReduction),
        Number("dnr_level", "DNR level", "dnr {}", kLevel, &ToldState::dnrLevel),
        Number("video_mode", "Video mode", "video-mode {}", kVideoMode, &ToldState::videoMode),
        Number("aperture", "Aperture gain", "aperture {}", kApertureGain, &ToldState::apertureGain),
        Switch("mirror", "Mirror", "mirror", &ToldState::mirror),
        Switch("flip", "Flip", "flip", &ToldState::flip),
        Switch("freeze", "Freeze", "freeze", &ToldState::freeze),
        Switch("stabilizer", "Stabilizer", "stabilizer", &ToldState::stabilizer),
        Number("stabilizer_level", "Stabilizer level", "stabilizer --level {}", kStabilizerLevel,
               &ToldState::stabilizerLevel),
        Number("stabilizer_filter", "Stabilizer filter", "stabilizer --filter {}", kStabilizerFilter,
               &ToldState::stabilizerFilter),
    };
    // clang-format on
    return settings;
}

namespace grammar {

// The result is null for an unknown name, so it must be tested before it is called.
ParseFunction ParserFor(const std::string& name) {
    const Command* command = Find(name);
    return command == nullptr ? nullptr : command->parse;
}

}  // namespace grammar

const std::vector<std::string>& CommandNames() {
    // Copied from kCommands at the first call and then kept. That table is filled while the
    // program starts, so the first call must not come from another source file's static
    // initializer, which may run earlier.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Command& c : kCommands) {
            n.push_back(c.name);
        }
        return n;
    }();
    return names;
}

std::string CommandHelp(const std::string& name) {
    constexpr std::size_t kColumn = 35;   // where what a line does starts
    constexpr std::size_t kLongest = 37;  // a usage and two blanks, past which it takes a line
    const Command* command = Find(name);
    if (command == nullptr) {
        return "";
    }
    std::string help;
    for (const HelpLine& line : command->help) {
        help += line.usage;
        const std::string indent(kColumn, ' ');
        bool first = true;
        for (const std::string& says : line.says) {
            // A usage of up to 35 characters shares its line with the first text. "lensctl wb
            // manual [--red N] [--blue N]" has 38, so its text starts on the next line.
            if (first && line.usage.size() + 2 <= kLongest) {
                // "lensctl zoom stop" has 17 characters and gets 18 blanks, which reaches column
                // 35. Usages of 34 or 35 still get two, so their text starts slightly further
                // right. The test above keeps the unsigned subtraction from going below zero.
                help += std::string(std::max<std::size_t>(kColumn - line.usage.size(), 2), ' ');
            } else {
                help += "\n" + indent;
            }
            help += says;
            // From the second text on, each goes on its own line at the indent, however short the
            // usage is.
            first = false;
        }
        help += "\n";
    }
    return help;
}

std::vector<std::string> NextWords(const std::vector<std::string>& words) {
    // With nothing typed yet, the command names are what can follow.
    if (words.empty()) {
        return CommandNames();
    }
    const Command* command = Find(words[0]);
    if (command == nullptr) {
        return {};
    }
    // With "focus" alone this is empty and matches the row for right after the command. "focus
    // tele" looks up "tele" and offers --speed.
    const std::string after = words.size() > 1 ? words[1] : "";
    for (const Follows& f : command->completion) {
        if (after == f.after) {
            return {f.words.begin(), f.words.end()};
        }
    }
    // A word without a row, such as "auto" after "focus", has nothing to offer; that is a normal
    // answer and not an error.
    return {};
}

}  // namespace control
