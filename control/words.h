#ifndef VV_CONTROL_WORDS_H
#define VV_CONTROL_WORDS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Reading one command line's words: its plain words, and its --name value options checked
// against what the command allows. The first problem found is kept as the error, worded as
// lensctl has always worded it.
namespace control {

// A control's range: what a list offers or a slider reaches.
struct Range {
    const char* what;  // "the speed"
    unsigned low;
    unsigned high;
};

// "1 to 15"
std::string Span(const Range& range);

class Words {
  public:
    Words(const std::vector<std::string>& words, std::string& error);

    bool ok() const { return error_.empty(); }
    const std::string& command() const { return command_; }

    // The first plain word, or "" when there is none.
    std::string Word() const { return plain_.empty() ? "" : plain_[0]; }

    // Expects exactly count plain words.
    bool Expect(std::size_t count, const std::string& allowed);
    bool UnknownWord(const std::string& allowed);

    // Reads a number word (plain word at index) within range.
    std::optional<unsigned> Number(std::size_t index, const Range& range);

    // Takes option --name if given; value stays empty when it is not.
    bool Option(const char* name, const Range& range, std::optional<unsigned>& value);

    // Fails on an option that no Option() call took; allowed names what the command takes.
    bool NoOtherOptions(const std::string& allowed);

    bool Fail(const std::string& message);

  private:
    struct Opt {
        std::string name;
        std::string value;
        bool hasValue;
        bool taken = false;
    };

    std::string Name() const;
    std::optional<unsigned> Value(const std::string& word, const std::string& shown,
                                  const Range& range);

    std::string command_;
    std::vector<std::string> plain_;
    std::vector<Opt> options_;
    std::string& error_;
};

}  // namespace control

#endif
