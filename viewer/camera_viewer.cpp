#include "camera_viewer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>
#include <vector>

#include "display_check.h"
#include "snapshot_key.h"

namespace {

constexpr int kCameraIndex = 0;
constexpr double kFramesPerSecond = 25;
constexpr double kFrameWidth = 960;
constexpr double kFrameHeight = 720;
constexpr int kKeyPollMs = 5;
constexpr int kQuitKey = 27;  // Esc
const char* const kWindowTitle = "Halvern Vision Engineering: Image viewer";
const char* const kSnapshotFile = "snapshotTest3_120821.jpg";

constexpr int kNormalEnd = 0;
constexpr int kCameraNotOpened = -1;
constexpr int kNoDisplay = -2;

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

// The snapshot is written beside its name and renamed over it, so that the name always holds
// a whole snapshot, the old or the new one, also after a full disk, a kill or a power cut;
// and a symbolic link at the name is replaced, never written through.
bool WriteSnapshotFile(const cv::Mat& snapshot) {
    std::vector<uchar> jpeg;
    if (!cv::imencode(".jpg", snapshot, jpeg)) {
        return false;
    }
    std::string temporary;
    const int fd = CreateFileBeside(kSnapshotFile, &temporary);
    if (fd < 0) {
        return false;
    }
    const bool written = WriteAll(fd, jpeg) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (written && closed && std::rename(temporary.c_str(), kSnapshotFile) == 0) {
        return true;
    }
    unlink(temporary.c_str());
    return false;
}

void SaveSnapshot(const cv::Mat& frame, cv::Mat& snapshot) {
    snapshot = frame.clone();
    bool written = false;
    try {
        written = WriteSnapshotFile(snapshot);
    } catch (const cv::Exception&) {
        // Reported below like any other failed write.
    }
    if (!written) {
        const std::string message = std::string(" Error ! snapshot could not be written to ") +
                                    kSnapshotFile + " in the working directory\n";
        std::cerr << message;
    }
}

// A key may come back from either poll of a pass, so both act on it. Returns true for Esc.
bool HandleKey(int key, const cv::Mat& frame, cv::Mat& snapshot) {
    if (key == kQuitKey) {
        return true;
    }
    if (IsSnapshotKey(key)) {
        SaveSnapshot(frame, snapshot);
    }
    return false;
}

}  // namespace

int RunCameraViewer(unsigned char* running) {
    cv::Mat frame;
    cv::Mat snapshot;
    cv::VideoCapture capture(kCameraIndex, cv::CAP_ANY);
    if (!capture.isOpened()) {
        std::cerr << " Error ! camera could not be opened\n";
        std::cout << " check if the camera is connected to the Raspberry Pi board" << std::endl;
        capture.release();
        return kCameraNotOpened;
    }
    // A camera that cannot do this streams what it can, and that is shown.
    capture.set(cv::CAP_PROP_FPS, kFramesPerSecond);
    capture.set(cv::CAP_PROP_FRAME_WIDTH, kFrameWidth);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, kFrameHeight);

    // Without a display the toolkit aborts the process on the first window call.
    FallBackToXWhereWaylandFails();
    const std::string displayProblem = DisplayProblem();
    if (!displayProblem.empty()) {
        std::cerr << " Error ! " + displayProblem + "\n";
        capture.release();
        return kNoDisplay;
    }

    bool windowShown = false;
    while (*running != 0) {
        capture >> frame;
        if (frame.empty()) {
            break;
        }
        if (HandleKey(cv::waitKey(kKeyPollMs), frame, snapshot)) {
            break;
        }
        cv::imshow(kWindowTitle, frame);
        windowShown = true;
        if (HandleKey(cv::waitKey(kKeyPollMs), frame, snapshot)) {
            break;
        }
    }

    capture.release();
    // The library refuses to destroy a window it never made (an empty first frame).
    if (windowShown) {
        cv::destroyWindow(kWindowTitle);
    }
    *running = 0;
    return kNormalEnd;
}
