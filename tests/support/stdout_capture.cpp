#include "stdout_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

StdoutCapture::StdoutCapture() {
    // What stdio holds for the old output must reach it first.
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0) {
        ADD_FAILURE() << "cannot capture the standard output";
    }
}

StdoutCapture::~StdoutCapture() { Release(); }

std::string StdoutCapture::Release() {
    // A stdout that is not a terminal is fully buffered: what the code under test printed may
    // still sit in stdio.
    std::fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::string text;
    if (file_ != nullptr) {
        std::rewind(file_);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            text.append(buffer, n);
        }
        std::fclose(file_);
        file_ = nullptr;
    }
    return text;
}
