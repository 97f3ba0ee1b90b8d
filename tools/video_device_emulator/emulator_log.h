#ifndef VV_VIDEO_DEVICE_EMULATOR_EMULATOR_LOG_H
#define VV_VIDEO_DEVICE_EMULATOR_EMULATOR_LOG_H

// One line per open, request and close of the emulated device, for whoever debugs how a
// program drives it. Lines from all processes and devices append to the same file.

class EmulatorLog {
  public:
    EmulatorLog() = default;
    EmulatorLog(const EmulatorLog&) = delete;
    EmulatorLog& operator=(const EmulatorLog&) = delete;
    ~EmulatorLog();

    // An empty path, or one that cannot be opened, logs nothing.
    void Open(const char* path);
    bool IsOpen() const { return fd_ >= 0; }
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

  private:
    int fd_ = -1;
};

#endif
