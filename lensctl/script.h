#ifndef VV_LENSCTL_SCRIPT_H
#define VV_LENSCTL_SCRIPT_H

#include <string>
#include <vector>

#include "control/parser.h"

// Reads and checks a whole script (path "-" is standard input). Returns false with one
// message per bad line, each naming the line ("FILE:LINE: ..."), or with why it could not
// be read.
bool LoadScript(const std::string& path, std::vector<control::ScriptLine>& lines,
                std::vector<std::string>& errors);

// The name a script goes by in messages.
std::string ScriptName(const std::string& path);

#endif
