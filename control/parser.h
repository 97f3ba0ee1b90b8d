#ifndef VV_CONTROL_PARSER_H
#define VV_CONTROL_PARSER_H

#include <optional>
#include <string>
#include <vector>

#include "control/operation.h"

namespace control {

// Parses one operation from a command line's words ("zoom", "in", "--speed", "3"); sleep is
// a script's alone. On a usage error it returns nothing and error says what is wrong and what
// is allowed ("zoom in: --speed 16 is out of range; the speed is 1 to 15"). An unknown
// command's message lists the commands, then moreCommands: the front's own (", run or keys").
std::optional<Operation> ParseCommand(const std::vector<std::string>& words, std::string& error,
                                      const std::string& moreCommands = "");

// A script line that parsed, with its number.
struct ScriptLine {
    unsigned number;
    Operation operation;
};

// Parses a whole script before anything is sent: one operation per line, sleep SECONDS,
// # comments, blank lines. Each bad line gives one error naming it ("NAME:LINE: ..."); the
// lines are good only where errors stays empty.
std::vector<ScriptLine> ParseScript(const std::string& text, const std::string& name,
                                    std::vector<std::string>& errors);

// Splits a line into words at blanks, dropping a # comment.
std::vector<std::string> SplitWords(const std::string& line);

}  // namespace control

#endif
