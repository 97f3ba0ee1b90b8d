#ifndef VV_CONTROL_GRAMMAR_TABLE_H
#define VV_CONTROL_GRAMMAR_TABLE_H

#include <functional>
#include <optional>
#include <string>

#include "control/told_state.h"
#include "control/words.h"

// The parser's way into the grammar's table.
namespace control::grammar {

using Perform = std::function<unsigned char(ToldState&)>;
using ParseFunction = std::optional<Perform> (*)(Words&);

// The parse function of a command; nullptr for a name the table lacks.
ParseFunction ParserFor(const std::string& name);

// The longest sleep a script may ask for, in seconds.
constexpr Range kSleep{"the seconds", 0, 24 * 3600};

}  // namespace control::grammar

#endif
