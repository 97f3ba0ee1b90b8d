#ifndef VV_VIDEO_DEVICE_EMULATOR_FRAME_CODE_MAT_H
#define VV_VIDEO_DEVICE_EMULATOR_FRAME_CODE_MAT_H

// The frame code reader for pictures held by OpenCV, kept apart so that the emulator itself
// never depends on OpenCV.

#include <opencv2/core.hpp>

// Beside this header, for the smoke tests' reader, which is built on its own.
#include "frame_code.h"

namespace frame_code {

// Reads the code from an 8-bit three-channel picture, as a capture or cv::imread delivers it.
inline bool Decode(const cv::Mat& picture, std::uint32_t* value) {
    if (picture.type() != CV_8UC3) {
        return false;
    }
    return Decode(picture.data, picture.cols, picture.rows, picture.step[0], value);
}

}  // namespace frame_code

#endif
