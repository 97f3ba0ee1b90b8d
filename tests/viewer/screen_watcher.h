#ifndef VV_TESTS_VIEWER_SCREEN_WATCHER_H
#define VV_TESTS_VIEWER_SCREEN_WATCHER_H

#include <cstddef>
#include <string>

// Reads the screen of `display`, to see the viewer's picture change from pass to pass.
class ScreenWatcher {
  public:
    explicit ScreenWatcher(const std::string& display);
    ~ScreenWatcher();
    ScreenWatcher(const ScreenWatcher&) = delete;
    ScreenWatcher& operator=(const ScreenWatcher&) = delete;

    // Waits until the screen has shown `count` new pictures; false if it stood still.
    bool WaitForNewPictures(int count);

  private:
    std::size_t Fingerprint();
    void* display_ = nullptr;
};

#endif
