#include "viewer/snapshot_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

// A new file of this process's own beside `name`, hidden, made with the permissions a plain
// create would give; -1 when none can be made.
int CreateFileBeside(const std::string& name, std::string* path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::minstd_rand random(
        static_cast<unsigned>(getpid()) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = "." + name + ".";
        for (int i = 0; i < 6; ++i) {
            candidate += kLetters[random() % (sizeof kLetters - 1)];
        }
        const int fd =
            open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

bool WriteAll(int fd, const std::vector<uchar>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// The snapshot is written beside its name and renamed over it, so that the name always holds
// a whole snapshot, the old or the new one, also after a full disk, a kill or a power cut;
// and a symbolic link at the name is replaced, never written through.
bool WriteSnapshotFile(const cv::Mat& snapshot, const char* name) {
    std::vector<uchar> jpeg;
    if (!cv::imencode(".jpg", snapshot, jpeg)) {
        return false;
    }
    std::string temporary;
    const int fd = CreateFileBeside(name, &temporary);
    if (fd < 0) {
        return false;
    }
    const bool written = WriteAll(fd, jpeg) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (written && closed && std::rename(temporary.c_str(), name) == 0) {
        return true;
    }
    unlink(temporary.c_str());
    return false;
}
