/*
 * Sorts one command's words into plain words and options, then lets a parse function draw on them
 * with checks. Problems go through Fail, which writes only the first into the caller's string, so
 * later checks can run without hiding the cause. Options are marked as they are taken, so
 * NoOtherOptions must come after the Option calls.
 */
#include "control/words.h"

#include <cstdlib>

namespace control {

namespace {

// 999999999 fits a 32-bit unsigned, while ten digits might not. Leading zeros count towards the
// limit.
constexpr std::size_t kLongestNumber = 9;  // digits that always fit an unsigned

std::string Allowed(const Range& range) { return std::string(range.what) + " is " + Span(range); }

}  // namespace

std::string Span(const Range& range) {
    return std::to_string(range.low) + " to " + std::to_string(range.high);
}

// Keeps a reference to error, so that string must outlive this object and start out empty.
Words::Words(const std::vector<std::string>& words, std::string& error) : error_(error) {
    command_ = words.empty() ? "" : words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A bare "--" is too short for an option and is refused below, while a lone "-" is a plain
        // word.
        if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
            const std::size_t equals = w.find('=');
            if (equals != std::string::npos) {
                options_.push_back({w.substr(2, equals - 2), w.substr(equals + 1), true});
            } else if (i + 1 < words.size()) {
                // Takes the next word whatever it looks like: "--speed -3" stores "-3", which
                // Value later refuses.
                options_.push_back({w.substr(2), words[++i], true});
            } else {
                options_.push_back({w.substr(2), "", false});
            }
        } else if (w.size() > 1 && w[0] == '-') {
            Fail("unknown option " + w + "; see 'lensctl " + command_ + " --help'");
        } else {
            plain_.push_back(w);
        }
    }
}

// The command's name for messages: the command and its first word.
std::string Words::Name() const { return plain_.empty() ? command_ : command_ + " " + plain_[0]; }

bool Words::Expect(std::size_t count, const std::string& allowed) {
    if (plain_.size() < count) {
        return Fail("missing word; use " + allowed);
    }
    if (plain_.size() > count) {
        return Fail("unexpected '" + plain_[count] + "'; use " + allowed);
    }
    return true;
}

bool Words::UnknownWord(const std::string& allowed) {
    return Fail(plain_.empty() ? "missing word; use " + allowed
                               : "unknown word '" + plain_[0] + "'; use " + allowed);
}

std::optional<unsigned> Words::Number(std::size_t index, const Range& range) {
    // The index is not checked here; call Expect first.
    return Value(plain_[index], plain_[index], range);
}

bool Words::Option(const char* name, const Range& range, std::optional<unsigned>& value) {
    for (Opt& o : options_) {
        // Skipping taken entries leaves a repeated option untaken, so the second "--speed" is
        // reported by NoOtherOptions.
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
    // An option not given is no error, and value stays as the caller set it.
    return true;
}

bool Words::NoOtherOptions(const std::string& allowed) {
    for (const Opt& o : options_) {
        if (!o.taken) {
            return Fail("unknown option --" + o.name + "; " + allowed);
        }
    }
    return true;
}

bool Words::Fail(const std::string& message) {
    if (error_.empty()) {
        // Name() uses the plain words read so far: "zoom -x in" is reported under "zoom", "zoom in
        // -x" under "zoom in".
        error_ = Name() + ": " + message;
    }
    return false;
}

std::optional<unsigned> Words::Value(const std::string& word, const std::string& shown,
                                     const Range& range) {
    // The digit check also keeps signs from strtoul, which would turn "-1" into a huge number.
    const bool digits = !word.empty() && word.size() <= kLongestNumber &&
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

}  // namespace control
