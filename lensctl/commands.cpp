/*
 * Turns the words of one lens operation into a checked action that can be run later. ParseAction
 * looks the command up in kOperations, and that entry's parse function checks the words through a
 * Parser and returns a closure; no frame is sent until the caller runs that closure with a
 * Session. The Session carries what this run has already set, so the Ensure helpers can leave out
 * a mode or switch the module already has, and it is updated once a send succeeds. Inside an
 * action the steps run in order and the first failing status ends it.
 */
#include "commands.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>

#include "camera_settings.h"
#include "i2c_transport.h"
#include "operations.h"

namespace {

// The panel's controls' ranges: what a list offers or a slider reaches.
struct Range {
    // Words that Parser::Allowed puts before the limits in an error, as in "the level is 1 to
    // 127". Both limits are inclusive.
    const char* what;
    unsigned low;
    unsigned high;
};

// Speeds count from 1 on the command line, while the speed setters take a row counted from 0;
// ParseDrive does the conversion.
constexpr Range kSpeed{"the speed", 1, kMaxSpeed};
constexpr Range kZoomPosition{"the position", 0, kMaxZoomPosition};
constexpr Range kWhiteBalanceGain{"the gain", 0, kMaxWhiteBalanceGain};
// 255 is the most a value sent through IfGiven or ParseRow can be, because both narrow it to an
// unsigned char after the range check. A wider range there would wrap without an error.
constexpr Range kExposureGain{"the gain", 0, 255};
constexpr Range kIris{"the iris", 0, kMaxIris};
constexpr Range kShutter{"the shutter setting", 0, 7};
constexpr Range kLevel{"the level", 1, 127};
constexpr Range kVideoMode{"the video mode", 0, 3};
constexpr Range kApertureGain{"the aperture gain", 0, 3};
constexpr Range kStabilizerLevel{"the level", 0, 3};
constexpr Range kStabilizerFilter{"the filter", 0, 3};

// These rows are what SelectFocusMode passes on and what Session::focusMode remembers, so
// EnsureFocusMode can compare the two directly. The white balance rows below work the same way.
constexpr unsigned char kFocusAuto = 0;
constexpr unsigned char kFocusManual = 1;
constexpr unsigned char kFocusOther = 2;
constexpr unsigned char kWhiteBalanceAuto = 0;
constexpr unsigned char kWhiteBalanceOnePush = 1;
constexpr unsigned char kWhiteBalanceManual = 2;
constexpr unsigned char kZoomContinuous = 0;
constexpr unsigned char kZoomPositioning = 2;

// In seconds. ParseSleep's error message spells this limit out as 86400, so the two must change
// together.
constexpr double kLongestSleep = 24 * 3600;

// The success status as a plain byte, to stand beside statuses in a conditional.
constexpr unsigned char kDone = kStatusOk;

// Sends the value when the command line gave one.
unsigned char IfGiven(const std::optional<unsigned>& value, unsigned char (*send)(unsigned char)) {
    // An option left out counts as success, so the caller's sequence carries on. The test is
    // whether a value was given, not whether it is nonzero: "--red 0" is still sent.
    return value ? send(static_cast<unsigned char>(*value)) : kDone;
}

// Runs the steps in order and stops at the first that fails.
unsigned char InOrder(std::initializer_list<std::function<unsigned char()>> steps) {
    // The steps run before this call returns, so callers may pass lambdas that capture their
    // locals by reference. An empty list gives kStatusOk.
    for (const auto& step : steps) {
        const unsigned char status = step();
        if (status != kStatusOk) {
            return status;
        }
    }
    return kStatusOk;
}

// Sends a switch and, once the module has it, remembers it for this run.
unsigned char Remember(std::optional<bool>& known, bool on, unsigned char (*send)(bool)) {
    const unsigned char status = send(on);
    // A failed send leaves known as it was, so an empty value stays empty and a later Ensure sends
    // the switch again.
    if (status == kStatusOk) {
        known = on;
    }
    return status;
}

// Sets a switch that another command needs, unless this run already did.
unsigned char Ensure(std::optional<bool>& known, unsigned char (*send)(bool)) {
    // An empty optional does not equal true, so the switch is sent both when its state is unknown
    // and when this run turned it off.
    return known == true ? kDone : Remember(known, true, send);
}

unsigned char SelectFocusMode(Session& s, unsigned char row) {
    // The row is chosen first and then sent by a call that takes no argument. The session takes
    // the new row only after a successful send; on failure it keeps the previous one.
    SetFocusMode(row);
    const unsigned char status = SendFocusMode();
    if (status == kStatusOk) {
        s.focusMode = row;
    }
    return status;
}

unsigned char SelectWhiteBalanceMode(Session& s, unsigned char row) {
    SetWhiteBalanceMode(row);
    const unsigned char status = SendWhiteBalanceMode();
    if (status == kStatusOk) {
        s.whiteBalanceMode = row;
    }
    return status;
}

unsigned char EnsureFocusMode(Session& s, unsigned char row) {
    // An empty optional equals no row, so the first command of a run that needs a mode sends it.
    return s.focusMode == row ? kDone : SelectFocusMode(s, row);
}

unsigned char EnsureWhiteBalanceMode(Session& s, unsigned char row) {
    return s.whiteBalanceMode == row ? kDone : SelectWhiteBalanceMode(s, row);
}

// Waits on the monotonic clock, so a change of the wall clock does not stretch or cut the sleep.
// It reports kStatusOk even when a signal ended it early; the caller has to look at endSignal to
// tell the two apart. A dry run does not wait at all.
unsigned char Sleep(const Session& s, double seconds) {
    if (s.dryRun) {
        return kStatusOk;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double deadline = now.tv_sec + now.tv_nsec / 1e9 + seconds;
    // Either wait below can return early when a signal handler runs, so each round checks
    // endSignal and works out the remaining time from the fixed deadline. An unrelated signal
    // therefore does not shorten the sleep.
    for (;;) {
        if (s.endSignal != nullptr && *s.endSignal != 0) {
            return kStatusOk;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double left = deadline - (now.tv_sec + now.tv_nsec / 1e9);
        if (left <= 0) {
            return kStatusOk;
        }
        // Splits the remaining time into whole seconds and nanoseconds: 2.5 becomes 2 s and
        // 500000000 ns.
        const timespec wait{static_cast<time_t>(left),
                            static_cast<long>((left - std::floor(left)) * 1e9)};
        // ppoll with no descriptors is a plain sleep that swaps in sleepMask atomically. A blocked
        // signal that arrives after the endSignal check stays pending and interrupts ppoll at
        // once; unblocking it in a separate call before sleeping would leave a gap in which it
        // could be handled and the full sleep still follow.
        if (s.sleepMask != nullptr) {
            ppoll(nullptr, 0, &wait, s.sleepMask);
        } else {
            nanosleep(&wait, nullptr);
        }
    }
}

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The words of one operation: its plain words, and its --name value options checked against
// what the operation allows. The first problem found is kept as the error.
class Parser {
  public:
    // Sorts the words without knowing which options the operation takes; Option and NoOtherOptions
    // settle that later. The error string belongs to the caller, must outlive the parser and must
    // be empty at the start, since any text in it counts as a failure.
    Parser(const std::vector<std::string>& words, std::string& error) : error_(error) {
        command_ = words.empty() ? "" : words[0];
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
                const std::size_t equals = w.find('=');
                if (equals != std::string::npos) {
                    options_.push_back({w.substr(2, equals - 2), w.substr(equals + 1), true});
                } else if (i + 1 < words.size()) {
                    // The next word is taken as the value whatever it looks like, and skipped by
                    // the loop. In "--speed -5" the value is "-5", which Value then rejects as not
                    // a number.
                    options_.push_back({w.substr(2), words[++i], true});
                } else {
                    // An option that is the last word has no value. It is kept with hasValue false
                    // so that Option can name the range that was expected.
                    options_.push_back({w.substr(2), "", false});
                }
            } else if (w.size() > 1 && w[0] == '-') {
                // Catches single-dash words and a bare "--". A lone "-" is one character long and
                // goes to the plain words. Parsing continues after the failure, but as the first
                // message is kept, this one is what the user sees.
                Fail("unknown option " + w + UsageHint());
            } else {
                plain_.push_back(w);
            }
        }
    }

    bool ok() const { return error_.empty(); }
    const std::string& command() const { return command_; }

    // The first plain word, or "" when there is none.
    std::string Word() const { return plain_.empty() ? "" : plain_[0]; }

    // The operation's name for messages: the command and its first word.
    std::string Name() const { return plain_.empty() ? command_ : command_ + " " + plain_[0]; }

    // Expects exactly count plain words.
    bool Words(std::size_t count, const char* allowed) {
        // Checks the count alone, not what the words are. When there are too many, plain_[count]
        // is the first surplus one: "zoom stop now" with a count of 1 names "now".
        if (plain_.size() < count) {
            return Fail(std::string("missing word; use ") + allowed);
        }
        if (plain_.size() > count) {
            return Fail("unexpected '" + plain_[count] + "'; use " + allowed);
        }
        return true;
    }

    bool UnknownWord(const char* allowed) {
        return Fail(plain_.empty() ? std::string("missing word; use ") + allowed
                                   : "unknown word '" + plain_[0] + "'; use " + allowed);
    }

    // Reads a number word (plain word at index) within range.
    std::optional<unsigned> Number(std::size_t index, const Range& range) {
        // The index is not checked here, so callers must first have made sure with Words that the
        // word exists.
        return Value(plain_[index], plain_[index], range);
    }

    // Takes option --name if given; value stays empty when it is not.
    bool Option(const char* name, const Range& range, std::optional<unsigned>& value) {
        for (Opt& o : options_) {
            // Takes the first option of this name that is still free. A repeat such as "--speed 3
            // --speed 5" leaves the second one untaken, and NoOtherOptions then reports it.
            if (o.name != name || o.taken) {
                continue;
            }
            o.taken = true;
            if (!o.hasValue) {
                return Fail("--" + o.name + " needs a value; " + Allowed(range));
            }
            value = Value(o.value, "--" + o.name + " " + o.value, range);
            return ok();
        }
        return true;
    }

    // Fails on an option that no Option() call took; allowed names what the operation takes.
    bool NoOtherOptions(const char* allowed) {
        for (const Opt& o : options_) {
            if (!o.taken) {
                return Fail("unknown option --" + o.name + "; " + allowed);
            }
        }
        return true;
    }

    bool Fail(const std::string& message) {
        // Keeps the earliest message, so later checks that fail as a consequence cannot hide the
        // cause. The false result lets callers write "return Fail(...)".
        if (error_.empty()) {
            error_ = Name() + ": " + message;
        }
        return false;
    }

  private:
    struct Opt {
        std::string name;
        std::string value;
        bool hasValue;
        bool taken = false;
    };

    static std::string Allowed(const Range& range) {
        return std::string(range.what) + " is " + std::to_string(range.low) + " to " +
               std::to_string(range.high);
    }

    std::string UsageHint() const { return "; see 'lensctl " + command_ + " --help'"; }

    std::optional<unsigned> Value(const std::string& word, const std::string& shown,
                                  const Range& range) {
        // Allowing digits alone keeps out the signs and leading spaces strtoul would accept, so
        // "-1" cannot wrap to a huge number. Nine digits reach at most 999999999, which fits a
        // 32-bit unsigned, so the conversion cannot overflow. Base 10 reads "010" as ten.
        const bool digits = !word.empty() && word.size() <= 9 &&
                            word.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) {
            Fail("'" + shown + "' is not a number; " + Allowed(range));
            return std::nullopt;
        }
        const unsigned value = static_cast<unsigned>(std::strtoul(word.c_str(), nullptr, 10));
        if (value < range.low || value > range.high) {
            Fail(shown + " is out of range; " + Allowed(range));
            return std::nullopt;
        }
        return value;
    }

    std::string command_;
    std::vector<std::string> plain_;
    std::vector<Opt> options_;
    std::string& error_;
};

using Perform = std::function<unsigned char(Session&)>;

// zoom and focus: a drive either way at the speed of --speed (or the last one set), or stop.
struct Drive {
    // The word for direction +1; backward is the word for -1.
    const char* forward;
    const char* backward;
    void (*setSpeed)(unsigned char row);
    unsigned char (*drive)(Session&, int direction);  // +1 forward, -1 backward, 0 stop
};

const Drive kZoomDrive{"in", "out", SetZoomSpeed, ZoomDrive};
const Drive kFocusDrive{"tele", "wide", SetFocusSpeed, FocusDrive};

bool IsDriveWord(const Drive& d, const std::string& word) {
    return word == d.forward || word == d.backward || word == "stop";
}

// The caller must have checked the word with IsDriveWord: after "stop" is dealt with, anything
// other than the forward word is taken as backward.
std::optional<Perform> ParseDrive(Parser& p, const Drive& d, const char* allowed) {
    const std::string word = p.Word();
    if (word == "stop") {
        const std::string alone = p.command() + " stop alone";
        const std::string takes = p.command() + " stop takes no options";
        if (!p.Words(1, alone.c_str()) || !p.NoOtherOptions(takes.c_str())) {
            return std::nullopt;
        }
        // Capturing d by reference outlives this call because the Drive tables are namespace-scope
        // constants. A Drive built on the stack would leave the action with a dangling reference.
        return Perform([&d](Session& s) { return d.drive(s, 0); });
    }
    std::optional<unsigned> speed;
    const std::string takes =
        p.command() + " " + d.forward + " and " + d.backward + " take --speed";
    if (!p.Words(1, allowed) || !p.Option("speed", kSpeed, speed) ||
        !p.NoOtherOptions(takes.c_str())) {
        return std::nullopt;
    }
    const int direction = word == d.forward ? 1 : -1;
    return Perform([&d, speed, direction](Session& s) {
        // Speed N becomes row N - 1, so --speed 1 gives row 0 and --speed 15 gives row 14. Without
        // --speed the setter is not called and the row chosen earlier stays in force.
        if (speed) {
            d.setSpeed(static_cast<unsigned char>(*speed - 1));
        }
        return d.drive(s, direction);
    });
}

std::optional<Perform> ParseZoom(Parser& p) {
    const char* allowed = "in, out, stop or to POSITION";
    const std::string word = p.Word();
    if (IsDriveWord(kZoomDrive, word)) {
        return ParseDrive(p, kZoomDrive, allowed);
    }
    if (word == "to") {
        if (!p.Words(2, "zoom to POSITION") || !p.NoOtherOptions("zoom to takes no options")) {
            return std::nullopt;
        }
        const std::optional<unsigned> position = p.Number(1, kZoomPosition);
        if (!position) {
            return std::nullopt;
        }
        // Selects positioning mode, sends the position, and goes there only if that send
        // succeeded. ZoomDrive changes the mode back when the next drive starts.
        return Perform([position](Session&) {
            SetZoomMode(kZoomPositioning);
            return InOrder(
                {[&] { return SetZoomPosition(static_cast<int>(*position)); }, GoToZoomPosition});
        });
    }
    p.UnknownWord(allowed);
    return std::nullopt;
}

std::optional<Perform> ParseFocus(Parser& p) {
    static const std::map<std::string, unsigned char> kModes = {
        {"auto", kFocusAuto}, {"manual", kFocusManual}, {"other", kFocusOther}};
    const char* allowed = "auto, manual, other, tele, wide or stop";
    const std::string word = p.Word();
    if (IsDriveWord(kFocusDrive, word)) {
        return ParseDrive(p, kFocusDrive, allowed);
    }
    const auto mode = kModes.find(word);
    // An empty word is not in the map either, so a bare "focus" ends here and UnknownWord reports
    // it as a missing word.
    if (mode == kModes.end()) {
        p.UnknownWord(allowed);
        return std::nullopt;
    }
    if (!p.Words(1, allowed) || !p.NoOtherOptions("focus modes take no options")) {
        return std::nullopt;
    }
    const unsigned char row = mode->second;
    return Perform([row](Session& s) { return SelectFocusMode(s, row); });
}

// wb, exposure and stabilizer: words that take no values ("wb auto"), and one word ("wb
// manual") whose values may also come alone ("wb --red 12"), which then send that word's mode
// only where this run has not.
struct PlainWord {
    // Compared with the first plain word; perform is then used as the whole action.
    const char* word;
    unsigned char (*perform)(Session&);
};

struct ValueOption {
    const char* name;
    Range range;
    unsigned char (*send)(unsigned char);
};

// Describes one such command for ParseModeWithValues. The actions it builds keep a reference to
// this object, so instances must live as long as the program, as the three constants below do.
struct ModeWithValues {
    const char* allowed;
    std::vector<PlainWord> plainWords;
    const char* valuesWord;
    std::vector<ValueOption> values;  // sent in the window's order, whatever the command line's
    // Sends the values word's mode: always where the word is given, else only where needed.
    unsigned char (*selectMode)(Session&, bool always);
};

const ModeWithValues kWhiteBalance{
    "auto, push or manual [--red N] [--blue N]",
    {{"auto", [](Session& s) { return SelectWhiteBalanceMode(s, kWhiteBalanceAuto); }},
     {"push", PushWhiteBalanceOnce}},
    "manual",
    {{"red", kWhiteBalanceGain, SetRedGain}, {"blue", kWhiteBalanceGain, SetBlueGain}},
    [](Session& s, bool always) {
        return always ? SelectWhiteBalanceMode(s, kWhiteBalanceManual)
                      : EnsureWhiteBalanceMode(s, kWhiteBalanceManual);
    },
};

// Automatic and manual exposure are one switch here: "auto" sends SetManualExposure(false), and
// the session remembers that as manualExposure false.
const ModeWithValues kExposure{
    "auto, or manual [--gain N] [--iris N] [--shutter N]",
    {{"auto", [](Session& s) { return Remember(s.manualExposure, false, SetManualExposure); }}},
    "manual",
    {{"gain", kExposureGain, SetManualGain},
     {"iris", kIris, SetIris},
     {"shutter", kShutter, SetShutter}},
    [](Session& s, bool always) {
        return always ? Remember(s.manualExposure, true, SetManualExposure)
                      : Ensure(s.manualExposure, SetManualExposure);
    },
};

const ModeWithValues kStabilizer{
    "off, or on [--level N] [--filter N]",
    {{"off", [](Session& s) { return Remember(s.stabilizer, false, SetStabilizer); }}},
    "on",
    {{"level", kStabilizerLevel, SetStabilizerLevel},
     {"filter", kStabilizerFilter, SetStabilizerFilter}},
    [](Session& s, bool always) {
        return always ? Remember(s.stabilizer, true, SetStabilizer)
                      : Ensure(s.stabilizer, SetStabilizer);
    },
};

// "--red and --blue", "--gain, --iris and --shutter".
std::string OptionList(const std::vector<ValueOption>& values) {
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const char* before = i == 0 ? "" : i + 1 == values.size() ? " and " : ", ";
        list += before + std::string("--") + values[i].name;
    }
    return list;
}

// Accepts three forms: a plain word without values, the values word with or without values, and
// values alone. "wb --red 12" has no plain word, so the action makes sure of manual mode and then
// calls SetRedGain(12), while "wb manual --red 12" sends the mode even if this run already has.
std::optional<Perform> ParseModeWithValues(Parser& p, const ModeWithValues& mode) {
    const std::string word = p.Word();
    std::vector<std::optional<unsigned>> given(mode.values.size());
    // Takes this command's own options before looking at the word, so whatever NoOtherOptions
    // finds afterwards is foreign to the command. given[i] belongs to mode.values[i].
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
        if (!p.Words(1, mode.allowed) || !p.NoOtherOptions(goWith.c_str())) {
            return std::nullopt;
        }
        // The loop at the top has already taken the command's own options, so NoOtherOptions lets
        // them through. This test is what refuses "wb auto --red 12".
        if (anyGiven) {
            p.Fail(goWith);
            return std::nullopt;
        }
        return Perform(plain.perform);
    }
    const bool named = word == mode.valuesWord;
    if (!named && !word.empty()) {
        p.UnknownWord(mode.allowed);
        return std::nullopt;
    }
    const std::string takes = valuesCommand + " takes " + OptionList(mode.values);
    // Without the values word no plain word is allowed at all, hence the count of 0.
    if (!p.Words(named ? 1 : 0, mode.allowed) || !p.NoOtherOptions(takes.c_str())) {
        return std::nullopt;
    }
    // A bare "wb" reaches this point with neither word nor values, and UnknownWord reports a
    // missing word.
    if (!named && !anyGiven) {
        p.UnknownWord(mode.allowed);
        return std::nullopt;
    }
    // The values are copied because given ends with this call, while mode is a lasting constant.
    // The mode goes first, and if it or any value fails, the remaining values are not sent.
    return Perform([&mode, named, given](Session& s) {
        unsigned char status = mode.selectMode(s, named);
        for (std::size_t i = 0; i < given.size() && status == kStatusOk; ++i) {
            status = IfGiven(given[i], mode.values[i].send);
        }
        return status;
    });
}

// wdr and dnr: off, on, or a level (which needs the switch on).
std::optional<Perform> ParseSwitchOrLevel(Parser& p, std::optional<bool> Session::*known,
                                          unsigned char (*sendSwitch)(bool),
                                          unsigned char (*sendLevel)(unsigned char)) {
    const char* allowed = "off, on or a LEVEL from 1 to 127";
    if (!p.Words(1, allowed) || !p.NoOtherOptions("it takes no options")) {
        return std::nullopt;
    }
    const std::string word = p.Word();
    if (word == "on" || word == "off") {
        const bool on = word == "on";
        // known is a pointer to a Session member, so the action can be built before there is a
        // Session; s.*known picks the field when it runs.
        return Perform([=](Session& s) { return Remember(s.*known, on, sendSwitch); });
    }
    // Separates a wrong word from a wrong number: "wdr max" is an unknown word, while "wdr 200"
    // goes on to Number and is told that the level is 1 to 127.
    if (word.find_first_not_of("0123456789") != std::string::npos) {
        p.UnknownWord(allowed);
        return std::nullopt;
    }
    const std::optional<unsigned> level = p.Number(0, kLevel);
    if (!level) {
        return std::nullopt;
    }
    // Turns the switch on first unless this run already has it on, and sends the level only if
    // that worked. After "wdr off", a level sends the switch again.
    return Perform([=](Session& s) {
        return InOrder({[&] { return Ensure(s.*known, sendSwitch); },
                        [&] { return sendLevel(static_cast<unsigned char>(*level)); }});
    });
}

std::optional<Perform> ParseRow(Parser& p, const Range& range,
                                unsigned char (*send)(unsigned char)) {
    // The text is fixed at 0 to 3, which matches both ranges passed in. An operation with another
    // range would need its own wording.
    if (!p.Words(1, "a number from 0 to 3") || !p.NoOtherOptions("it takes no options")) {
        return std::nullopt;
    }
    const std::optional<unsigned> row = p.Number(0, range);
    if (!row) {
        return std::nullopt;
    }
    return Perform([=](Session&) { return send(static_cast<unsigned char>(*row)); });
}

std::optional<Perform> ParseOnOff(Parser& p, std::optional<bool> Session::*known,
                                  unsigned char (*send)(bool)) {
    if (!p.Words(1, "on or off") || !p.NoOtherOptions("it takes no options")) {
        return std::nullopt;
    }
    const std::string word = p.Word();
    if (word != "on" && word != "off") {
        p.UnknownWord("on or off");
        return std::nullopt;
    }
    const bool on = word == "on";
    // Sends the switch even if this run already set it to the same state, because the user asked
    // for it outright.
    return Perform([=](Session& s) { return Remember(s.*known, on, send); });
}

std::optional<Perform> ParseSleep(Parser& p, const std::vector<std::string>& words) {
    // Counts the raw words instead of the parser's plain ones. "sleep -1" has two words, but the
    // Parser has already recorded -1 as an unknown option, and that message stands.
    if (words.size() != 2) {
        p.Fail("use sleep SECONDS, for example sleep 2 or sleep 0.5");
        return std::nullopt;
    }
    const std::string& text = words[1];
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // strtod alone would also accept signs, exponents, hex, "inf" and "nan"; the character test
    // shuts those out. The check on end rejects text that was only partly read, such as "1.2.3",
    // and a lone ".".
    const bool number =
        !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos && *end == '\0';
    if (!number || !(seconds >= 0 && seconds <= kLongestSleep)) {
        p.Fail("'" + text + "' is not a number of seconds from 0 to 86400");
        return std::nullopt;
    }
    return Perform([seconds](Session& s) { return Sleep(s, seconds); });
}

// One command of the table. parse is a plain function pointer, so a lambda used in the table
// cannot capture anything.
struct Operation {
    const char* name;
    std::optional<Perform> (*parse)(Parser&);
    const char* help;
};

// clang-format off
const Operation kOperations[] = {
    {"zoom", ParseZoom,
     "lensctl zoom in|out [--speed N]    drive the zoom (speed 1 to 15, default 3)\n"
     "lensctl zoom stop                  stop the zoom\n"
     "lensctl zoom to POSITION           set the position (0 to 16383) and go there\n"},
    {"focus", ParseFocus,
     "lensctl focus auto|manual|other    choose the focus mode\n"
     "lensctl focus tele|wide [--speed N]  drive the focus (speed 1 to 15, default 3);\n"
     "                                   switches to manual focus first\n"
     "lensctl focus stop                 stop the focus\n"},
    {"wb", [](Parser& p) { return ParseModeWithValues(p, kWhiteBalance); },
     "lensctl wb auto                    automatic white balance\n"
     "lensctl wb push                    one-push white balance: one-push mode, then a push\n"
     "lensctl wb manual [--red N] [--blue N]\n"
     "                                   manual white balance, gains 0 to 20\n"},
    {"exposure", [](Parser& p) { return ParseModeWithValues(p, kExposure); },
     "lensctl exposure auto              automatic exposure\n"
     "lensctl exposure manual [--gain N] [--iris N] [--shutter N]\n"
     "                                   manual exposure: gain 0 to 255, iris 0 to 13,\n"
     "                                   shutter setting 0 to 7\n"},
    {"wdr",
     [](Parser& p) {
         return ParseSwitchOrLevel(p, &Session::wideDynamicRange, SetWideDynamicRange,
                                   SetWdrLevel);
     },
     "lensctl wdr off|on|LEVEL           wide dynamic range; a LEVEL (1 to 127) turns it on\n"},
    {"dnr",
     [](Parser& p) {
         return ParseSwitchOrLevel(p, &Session::noiseReduction, SetNoiseReduction, SetDnrLevel);
     },
     "lensctl dnr off|on|LEVEL           noise reduction; a LEVEL (1 to 127) turns it on\n"},
    {"video-mode", [](Parser& p) { return ParseRow(p, kVideoMode, SetVideoMode); },
     "lensctl video-mode N               video mode 0 to 3\n"},
    {"aperture", [](Parser& p) { return ParseRow(p, kApertureGain, SetApertureGain); },
     "lensctl aperture N                 aperture gain 0 to 3\n"},
    {"mirror", [](Parser& p) { return ParseOnOff(p, &Session::mirror, SetMirror); },
     "lensctl mirror on|off              mirror the picture\n"},
    {"flip", [](Parser& p) { return ParseOnOff(p, &Session::flip, SetFlip); },
     "lensctl flip on|off                flip the picture\n"},
    {"freeze", [](Parser& p) { return ParseOnOff(p, &Session::freeze, SetFreeze); },
     "lensctl freeze on|off              freeze the picture\n"},
    {"stabilizer", [](Parser& p) { return ParseModeWithValues(p, kStabilizer); },
     "lensctl stabilizer off             image stabilizer off\n"
     "lensctl stabilizer on [--level N] [--filter N]\n"
     "                                   image stabilizer on; level and filter 0 to 3\n"},
};
// clang-format on

}  // namespace

unsigned char ZoomDrive(Session& session, int direction) {
    if (direction == 0) {
        const unsigned char status = ZoomStop();
        // The flag is cleared only by a stop that succeeded. If the stop fails, the zoom still
        // counts as driving, so it can be stopped again when the session is cut short.
        session.zoomDriving = session.zoomDriving && status != kStatusOk;
        return status;
    }
    // The drive buttons work in the continuous modes; changing the mode sends nothing.
    if (zoomMode == kZoomPositioning) {
        SetZoomMode(kZoomContinuous);
    }
    const unsigned char status = direction > 0 ? ZoomIn() : ZoomOut();
    // A failed start leaves the flag as it was, because a drive started earlier may still be
    // running.
    session.zoomDriving = session.zoomDriving || status == kStatusOk;
    return status;
}

unsigned char FocusDrive(Session& session, int direction) {
    if (direction == 0) {
        const unsigned char status = FocusStop();
        session.focusDriving = session.focusDriving && status != kStatusOk;
        return status;
    }
    // Driving needs manual focus, so the mode is set first unless this run already did; if that
    // fails, no drive is sent. Stopping, above, leaves the focus mode alone.
    const unsigned char status = InOrder({[&] { return EnsureFocusMode(session, kFocusManual); },
                                          direction > 0 ? FocusTele : FocusWide});
    session.focusDriving = session.focusDriving || status == kStatusOk;
    return status;
}

unsigned char PushWhiteBalanceOnce(Session& session) {
    // One-push mode is sent only where this run has not set it, but the push itself goes out on
    // each call.
    return InOrder(
        {[&] { return EnsureWhiteBalanceMode(session, kWhiteBalanceOnePush); }, PushWhiteBalance});
}

const std::vector<std::string>& OperationNames() {
    // Built from the table on the first call and kept for the rest of the program, so the returned
    // reference stays valid and the names follow the table's order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Operation& o : kOperations) {
            n.push_back(o.name);
        }
        return n;
    }();
    return names;
}

const char* OperationHelp(const std::string& name) {
    for (const Operation& o : kOperations) {
        if (name == o.name) {
            return o.help;
        }
    }
    return nullptr;
}

std::optional<Action> ParseAction(const std::vector<std::string>& words, bool allowSleep,
                                  std::string& error) {
    error.clear();
    // The parser writes into the caller's error and ends with this call. Actions must therefore
    // hold copies or references to lasting constants, not the parser.
    Parser p(words, error);
    const std::string& command = p.command();
    std::optional<Perform> perform;
    const auto operation = std::find_if(std::begin(kOperations), std::end(kOperations),
                                        [&](const Operation& o) { return command == o.name; });
    if (operation != std::end(kOperations)) {
        perform = operation->parse(p);
    } else if (command == "sleep" && allowSleep) {
        perform = ParseSleep(p, words);
    } else {
        std::string names;
        for (const std::string& n : OperationNames()) {
            names += (names.empty() ? "" : ", ") + n;
        }
        // Written directly instead of through Fail, so it replaces anything the Parser constructor
        // recorded: for an unknown command, that matters more than a bad option.
        error = (command.empty() ? std::string("missing command")
                                 : "unknown command '" + command + "'") +
                "; use " + names + (allowSleep ? " or sleep" : ", run or keys");
        return std::nullopt;
    }
    // Both tests are needed. In "zoom stop -x" the constructor records the error, yet ParseZoom's
    // own checks pass and it returns an action; the error text is what rejects it.
    if (!perform || !error.empty()) {
        return std::nullopt;
    }
    return Action{Join(words), *perform};
}
