#ifndef VV_CONTROL_TOLD_SCRIPT_H
#define VV_CONTROL_TOLD_SCRIPT_H

#include <optional>
#include <string>
#include <vector>

#include "control/told_state.h"

// What the module was told, in the operator language's own words: the words a front shows for
// a mode, and the lines that tell a module the same again (a preset's recall).
namespace control {

// The mode's word as the commands take it ("auto", "manual", "other"; "auto", "push",
// "manual"); nullopt for a code without one.
std::optional<std::string> FocusModeWord(unsigned char mode);
std::optional<std::string> WhiteBalanceModeWord(unsigned char mode);
// The code of a mode's word; nullopt for another word.
std::optional<unsigned char> FocusModeOf(const std::string& word);
std::optional<unsigned char> WhiteBalanceModeOf(const std::string& word);

// The lines that set what told knows, one command each, in the panel's order; unknown
// settings are left out, and so are the drives and their speeds (a speed goes with a drive).
std::vector<std::string> ScriptFor(const ToldState& told);

}  // namespace control

#endif
