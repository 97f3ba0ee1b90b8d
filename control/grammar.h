#ifndef VV_CONTROL_GRAMMAR_H
#define VV_CONTROL_GRAMMAR_H

#include <string>
#include <vector>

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

}  // namespace control

#endif
