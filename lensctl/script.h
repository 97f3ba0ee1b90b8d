#ifndef VV_LENSCTL_SCRIPT_H
#define VV_LENSCTL_SCRIPT_H

#include <string>
#include <vector>

#include "commands.h"

// A script line that parsed, with where it stands.
struct ScriptLine {
    unsigned number;
    Action action;
};

// Reads and checks a whole script (path "-" is standard input): one operation per line,
// sleep SECONDS, # comments, blank lines. Returns false with one message per bad line,
// each naming the line ("FILE:LINE: ...").
bool LoadScript(const std::string& path, std::vector<ScriptLine>& lines,
                std::vector<std::string>& errors);

// The name a script goes by in messages.
std::string ScriptName(const std::string& path);

// Splits a line into words at blanks, dropping a # comment.
std::vector<std::string> SplitWords(const std::string& line);

#endif
