/*
 * Turns words into Operations that are not yet run. ParseCommand and ParseScript both go through
 * Parse, which looks the command up in the grammar's table and handles a script's sleep itself. A
 * Words object puts the first complaint into the error string, and Parse returns an Operation only
 * if that string is still empty. ParseScript carries on after a bad line, so one pass collects the
 * errors of the whole script.
 */
#include "control/parser.h"

#include <cstdlib>
#include <sstream>

#include "camera/i2c_transport.h"
#include "control/grammar.h"
#include "control/grammar_table.h"
#include "control/words.h"

namespace control {

namespace {

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

std::optional<double> ParseSleep(Words& p, const std::vector<std::string>& words) {
    if (words.size() != 2) {
        p.Fail("use sleep SECONDS, for example sleep 2 or sleep 0.5");
        return std::nullopt;
    }
    const std::string& text = words[1];
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // strtod alone would also take signs, exponents, hex, inf and nan, so the characters are
    // checked too. The end check refuses leftovers: in "1.2.3" strtod stops at the second dot.
    const bool number =
        !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos && *end == '\0';
    const Range& range = grammar::kSleep;
    if (!number || !(seconds >= range.low && seconds <= range.high)) {
        p.Fail("'" + text + "' is not a number of seconds from " + Span(range));
        return std::nullopt;
    }
    return seconds;
}

std::optional<Operation> Parse(const std::vector<std::string>& words, bool allowSleep,
                               const std::string& moreCommands, std::string& error) {
    // Words keeps the first message it finds, so text left from an earlier call would count as
    // this one's failure.
    error.clear();
    Words p(words, error);
    const std::string& command = p.command();
    Operation operation{Join(words), std::nullopt, nullptr};
    if (const grammar::ParseFunction parse = grammar::ParserFor(command)) {
        std::optional<grammar::Perform> perform = parse(p);
        if (perform) {
            operation.perform = std::move(*perform);
        }
    } else if (command == "sleep" && allowSleep) {
        operation.sleepSeconds = ParseSleep(p, words);
        // Does nothing and reports success, so a sleep passes the perform check below; a bad sleep
        // is still refused because ParseSleep has set error.
        operation.perform = [](ToldState&) { return static_cast<unsigned char>(kStatusOk); };
    } else {
        std::string names;
        for (const std::string& n : CommandNames()) {
            names += (names.empty() ? "" : ", ") + n;
        }
        error = (command.empty() ? std::string("missing command")
                                 : "unknown command '" + command + "'") +
                "; use " + names + (allowSleep ? " or sleep" : moreCommands);
        return std::nullopt;
    }
    // Both tests count: Words may have recorded an error in its constructor, such as a "-x", even
    // when the parse function returns a perform.
    if (!operation.perform || !error.empty()) {
        return std::nullopt;
    }
    return operation;
}

}  // namespace

std::optional<Operation> ParseCommand(const std::vector<std::string>& words, std::string& error,
                                      const std::string& moreCommands) {
    return Parse(words, false, moreCommands, error);
}

std::vector<ScriptLine> ParseScript(const std::string& text, const std::string& name,
                                    std::vector<std::string>& errors) {
    std::vector<ScriptLine> lines;
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so errors name the line's place in
        // the text.
        ++number;
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty()) {
            continue;
        }
        std::string error;
        std::optional<Operation> operation = Parse(words, true, "", error);
        if (operation) {
            lines.push_back({number, std::move(*operation)});
        } else {
            errors.push_back(name + ":" + std::to_string(number) + ": " + error);
        }
    }
    return lines;
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        // Looks only at a word's first character: "zoom in #slow" gives two words, while "a#b"
        // stays one word.
        if (word[0] == '#') {
            break;
        }
        words.push_back(word);
    }
    return words;
}

}  // namespace control
