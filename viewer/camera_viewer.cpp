#include "viewer/camera_viewer.h"

#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>
#include <string>

#include "viewer/display_check.h"
#include "viewer/snapshot_file.h"
#include "viewer/snapshot_key.h"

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

void SaveSnapshot(const cv::Mat& frame, cv::Mat& snapshot) {
    snapshot = frame.clone();
    bool written = false;
    try {
        written = WriteSnapshotFile(snapshot, kSnapshotFile);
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
