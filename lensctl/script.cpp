/*
 * Gathers a script from a file or standard input into one text and has the parser split and check
 * it in one pass.
 */
#include "lensctl/script.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

std::string ScriptName(const std::string& path) { return path == "-" ? "stdin" : path; }

bool LoadScript(const std::string& path, std::vector<control::ScriptLine>& lines,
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
    std::string line;
    // getline drops the newline, so each line gets one back.
    while (std::getline(*in, line)) {
        text += line + '\n';
    }
    lines = control::ParseScript(text, ScriptName(path), errors);
    if (in->bad()) {
        errors.push_back("reading " + ScriptName(path) + " failed: " + std::strerror(errno));
    }
    // Judged on the whole list, so the caller must pass errors in empty.
    return errors.empty();
}
