#ifndef VV_TESTS_SUPPORT_STDOUT_CAPTURE_H
#define VV_TESTS_SUPPORT_STDOUT_CAPTURE_H

#include <cstdio>
#include <string>

// Takes what this process writes to its standard output, through stdio or straight to
// descriptor 1, from construction until Release(); the output goes back to where it went
// before at Release() or destruction.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture and returns what was written.
    std::string Release();

  private:
    int saved_ = -1;             // what descriptor 1 was before
    std::FILE* file_ = nullptr;  // an unnamed temporary file that takes the output meanwhile
};

#endif
