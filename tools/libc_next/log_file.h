#ifndef VV_LIBC_NEXT_LOG_FILE_H
#define VV_LIBC_NEXT_LOG_FILE_H

// An emulator's log file, the one shape both emulators write theirs in: one line per event,
// built in a fixed buffer (the bus logs on its hot path, which takes nothing from the heap) and
// written whole with one O_APPEND write, so that the lines of threads and processes sharing the
// file never mix. A plain handle: copies share the file, and whoever opened it closes it once.

namespace libc_next {

class LogFile {
  public:
    // What starts each line: nothing, or the monotonic time and the process id.
    enum class Stamp { kNone, kTimeAndProcess };

    // Opens path for appending: false when it cannot be (then nothing is logged); a null or
    // empty path logs nothing and is no failure.
    bool Open(const char* path, Stamp stamp);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Appends one line; text that does not fit is cut, the line end always fits. errno is kept.
    void Line(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  private:
    int fd_ = -1;
    Stamp stamp_ = Stamp::kNone;
};

}  // namespace libc_next

#endif
