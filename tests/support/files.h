#ifndef VV_TESTS_SUPPORT_FILES_H
#define VV_TESTS_SUPPORT_FILES_H

#include <functional>
#include <string>

// The whole file, or an empty string where it cannot be read.
std::string ReadFile(const std::string& path);

// A fresh directory under the temporary directory, removed with its contents at the end even
// where a test took away its write permission. Path() is empty if it could not be made.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A copy of `source` under the same name in a scratch directory of its own, with `change`
// applied to its text.
class ChangedFileCopy {
  public:
    ChangedFileCopy(const std::string& source, const std::function<void(std::string&)>& change);
    const std::string& Path() const { return path_; }

  private:
    ScratchDirectory directory_;
    std::string path_;
};

// Replaces the one place where `from` stands in `text`; a change that no longer applies to
// the file fails the test rather than passing it unchanged.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to);

#endif
