/*
 * Reads whole files and gives a test temporary directories and altered copies of files. A changed
 * copy goes through memory: the source is read, the callback edits the text, and the result is
 * written into the copy's own scratch directory.
 */
#include "files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vv-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the name is taken from the pattern only once the
    // directory exists.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

ScratchDirectory::~ScratchDirectory() {
    if (path_.empty()) {
        return;
    }
    chmod(path_.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ChangedFileCopy::ChangedFileCopy(const std::string& source,
                                 const std::function<void(std::string&)>& change) {
    std::string text = ReadFile(source);
    EXPECT_FALSE(text.empty()) << "cannot read " << source;
    EXPECT_FALSE(directory_.Path().empty()) << "cannot make a directory for a copy of " << source;
    change(text);
    path_ = directory_.File(std::filesystem::path(source).filename().string());
    std::ofstream(path_, std::ios::binary) << text;
}

void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "the file no longer holds " << from;
    // Searching from at + 1 also catches an overlapping second match: "aa" in "aaa" is not unique.
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from << " is not unique";
    text.replace(at, from.size(), to);
}
