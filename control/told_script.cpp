/*
 * Writes a ToldState back as command lines that a script can hold, and translates focus and white
 * balance modes between their codes and words. ScriptFor goes through the settings in a fixed
 * order and adds at most one line for each command. An empty optional means the setting is unknown
 * and adds nothing of its own. Two helpers decide the cases where a mode or switch and its values
 * share one command, so that a value does not turn on something that was told off.
 */
#include "control/told_script.h"

#include "camera/operations.h"

namespace control {

namespace {

struct ModeWord {
    unsigned char mode;
    const char* word;
};

// The grammar's words for the modes (grammar.cpp's focus and wb rows).
constexpr ModeWord kFocusWords[] = {{kFocusAuto, "auto"}, {kFocusManual, "manual"}, {kFocusOther, "other"}};
constexpr ModeWord kWhiteBalanceWords[] = {
    {kWhiteBalanceAuto, "auto"}, {kWhiteBalanceOnePush, "push"}, {kWhiteBalanceManual, "manual"}};

// N is deduced from the array, so one function serves tables of different lengths. A code without
// a row gives nullopt, which callers treat like an unknown mode.
template <std::size_t N>
std::optional<std::string> WordOf(const ModeWord (&words)[N], unsigned char mode) {
    for (const ModeWord& w : words) {
        if (w.mode == mode) {
            return std::string(w.word);
        }
    }
    return std::nullopt;
}

template <std::size_t N>
std::optional<unsigned char> ModeOf(const ModeWord (&words)[N], const std::string& word) {
    for (const ModeWord& w : words) {
        if (word == w.word) {
            return w.mode;
        }
    }
    return std::nullopt;
}

// " --red 12" where the value is known.
std::string Option(const char* name, const std::optional<unsigned>& value) {
    // The leading space lets callers chain options straight after a command or mode word; an
    // unknown value adds nothing, so known ones still join up cleanly.
    return value ? std::string(" --") + name + " " + std::to_string(*value) : "";
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

// wdr and dnr: a level turns the switch on; a switch told off keeps it off.
void SwitchWithLevel(std::vector<std::string>& lines, const char* command,
                     const std::optional<bool>& on, const std::optional<unsigned>& level) {
    // Compares with false on purpose: an empty optional is not equal to false, so an unknown
    // switch does not give "off". With !on it would. A switch told off with level 5 gives "wdr
    // off", and the level is left out.
    if (on == false) {
        lines.push_back(std::string(command) + " off");
    } else if (level) {
        lines.push_back(std::string(command) + " " + std::to_string(*level));
    } else if (on) {
        // Only a switch told on, with no known level, gets here.
        lines.push_back(std::string(command) + " on");
    }
}

// wb, exposure and stabilizer: the plain mode alone, or the values' mode with its values
// (given alone, the values send their mode only where the module was not told it).
void ModeWithValues(std::vector<std::string>& lines, const char* command,
                    const std::optional<std::string>& mode, const char* valuesWord,
                    const std::string& values) {
    // With red gain 12, mode "auto" gives "wb auto" and drops the gain, mode "manual" gives "wb
    // manual --red 12", and an unknown mode gives "wb --red 12". With neither mode nor values
    // there is no line.
    if (mode && *mode != valuesWord) {
        lines.push_back(std::string(command) + " " + *mode);
    } else if (mode) {
        lines.push_back(std::string(command) + " " + valuesWord + values);
    } else if (!values.empty()) {
        lines.push_back(command + values);
    }
}

}  // namespace

std::optional<std::string> FocusModeWord(unsigned char mode) { return WordOf(kFocusWords, mode); }
std::optional<std::string> WhiteBalanceModeWord(unsigned char mode) {
    return WordOf(kWhiteBalanceWords, mode);
}
std::optional<unsigned char> FocusModeOf(const std::string& word) { return ModeOf(kFocusWords, word); }
std::optional<unsigned char> WhiteBalanceModeOf(const std::string& word) {
    return ModeOf(kWhiteBalanceWords, word);
}

std::vector<std::string> ScriptFor(const ToldState& told) {
    std::vector<std::string> lines;
    if (told.zoomPosition) {
        lines.push_back("zoom to " + std::to_string(*told.zoomPosition));
    }
    if (told.focusMode) {
        if (auto word = FocusModeWord(*told.focusMode)) {
            lines.push_back("focus " + *word);
        }
    }
    ModeWithValues(lines, "wb",
                   told.whiteBalanceMode ? WhiteBalanceModeWord(*told.whiteBalanceMode) : std::nullopt,
                   "manual", Option("red", told.redGain) + Option("blue", told.blueGain));
    // The bool becomes the command's own word, while an unknown setting stays nullopt so that
    // ModeWithValues can tell it from auto.
    const std::optional<std::string> exposure =
        told.manualExposure ? std::optional<std::string>(*told.manualExposure ? "manual" : "auto")
                            : std::nullopt;
    ModeWithValues(lines, "exposure", exposure, "manual",
                   Option("gain", told.exposureGain) + Option("iris", told.iris) +
                       Option("shutter", told.shutter));
    SwitchWithLevel(lines, "wdr", told.wideDynamicRange, told.wdrLevel);
    SwitchWithLevel(lines, "dnr", told.noiseReduction, told.dnrLevel);
    if (told.videoMode) {
        lines.push_back("video-mode " + std::to_string(*told.videoMode));
    }
    if (told.apertureGain) {
        lines.push_back("aperture " + std::to_string(*told.apertureGain));
    }
    // pair's deduction turns each literal into a const char*, so names of different lengths still
    // make one list type.
    for (const auto& [command, on] : {std::pair{"mirror", told.mirror}, std::pair{"flip", told.flip},
                                      std::pair{"freeze", told.freeze}}) {
        // Asks whether the setting is known, not whether it is on; a mirror told off gives "mirror
        // off".
        if (on) {
            lines.push_back(std::string(command) + " " + OnOff(*on));
        }
    }
    // Here the values belong to "on", so a stabilizer told off gives "stabilizer off" without its
    // level and filter.
    const std::optional<std::string> stabilizer =
        told.stabilizer ? std::optional<std::string>(OnOff(*told.stabilizer)) : std::nullopt;
    ModeWithValues(lines, "stabilizer", stabilizer, "on",
                   Option("level", told.stabilizerLevel) + Option("filter", told.stabilizerFilter));
    return lines;
}

}  // namespace control
