#ifndef VV_CONTROL_GRAMMAR_H
#define VV_CONTROL_GRAMMAR_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/told_state.h"

namespace control {

// The operator's commands: one row each in grammar.cpp with its words, options, ranges and
// help. Parsing, help and completion all read that table.

// The commands' names in the table's order ("zoom", "focus", ... "stabilizer").
const std::vector<std::string>& CommandNames();

// Help for one command, one or more lines each ending in a newline; empty for an unknown name.
std::string CommandHelp(const std::string& name);

// The words that may follow these words of a command line, for completion: the commands
// after none, then a command's first words and options ("lensctl focus " offers auto,
// manual, ...). An option that takes a number offers nothing after it.
std::vector<std::string> NextWords(const std::vector<std::string>& words);

// Each value a command sets, for fronts that show one control per value (MQTT, a page): the
// line that sets it, with {} for the value, and the values the parser takes there.
struct Setting {
    enum class Kind { kSwitch, kChoice, kNumber };
    const char* id;     // "zoom_position": [a-z_], stable, for topics and ids
    const char* label;  // "Zoom position"
    Kind kind;
    // Empty for a drive's speed: no command sets it alone, a front passes it with --speed.
    std::string line;
    std::vector<std::string> words;  // kSwitch: on, off; kChoice: the choices
    unsigned low = 0;                // kNumber
    unsigned high = 0;
    // What the module was told, in the line's own words ("on", "auto", "1500"); empty when unknown.
    std::function<std::optional<std::string>(const ToldState&)> told;
};
const std::vector<Setting>& Settings();

}  // namespace control

#endif
