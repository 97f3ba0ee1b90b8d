/*
 * Owns one descriptor, -1 meaning none, and hands it on by move so that a single holder closes it.
 */
#ifndef VV_LENSD_UNIQUE_FD_H
#define VV_LENSD_UNIQUE_FD_H

#include <unistd.h>

#include <utility>

// A descriptor closed when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swaps, so the descriptor held until now is closed when other is destroyed.
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

#endif
