// Orvix: shows the camera's live picture and saves a snapshot on upper-case S.
#include <cstdlib>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "viewer/camera_viewer.h"

unsigned char viewerRunning = 0;

int main(int /*argc*/, char** /*argv*/) {
    // The back ends print their own warnings while probing for a camera; the operator
    // gets the viewer's messages only. Real errors still come through.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);

    viewerRunning = 1;
    try {
        // A failure must not read as success, even though the control panel ignores it.
        return RunCameraViewer(&viewerRunning) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const cv::Exception& e) {
        std::string what = e.what();
        while (!what.empty() && what.back() == '\n') {
            what.pop_back();
        }
        std::cerr << " Error ! " + what + "\n";
        return EXIT_FAILURE;
    }
}
