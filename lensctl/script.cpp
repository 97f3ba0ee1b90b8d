#include "script.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

std::string ScriptName(const std::string& path) { return path == "-" ? "stdin" : path; }

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        if (word[0] == '#') {
            break;
        }
        words.push_back(word);
    }
    return words;
}

bool LoadScript(const std::string& path, std::vector<ScriptLine>& lines,
                std::vector<std::string>& errors) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        file.open(path);
        if (!file) {
            errors.push_back("cannot read " + path + ": " + std::strerror(errno));
            return false;
        }
        in = &file;
    }
    std::string text;
    unsigned number = 0;
    while (std::getline(*in, text)) {
        ++number;
        const std::vector<std::string> words = SplitWords(text);
        if (words.empty()) {
            continue;
        }
        std::string error;
        std::optional<Action> action = ParseAction(words, true, error);
        if (action) {
            lines.push_back({number, std::move(*action)});
        } else {
            errors.push_back(ScriptName(path) + ":" + std::to_string(number) + ": " + error);
        }
    }
    if (in->bad()) {
        errors.push_back("reading " + ScriptName(path) + " failed: " + std::strerror(errno));
    }
    return errors.empty();
}
