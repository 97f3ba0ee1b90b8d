#ifndef VV_VIEWER_SNAPSHOT_FILE_H
#define VV_VIEWER_SNAPSHOT_FILE_H

#include <opencv2/core.hpp>

// Writes `snapshot` as a JPEG to the file `name`, whole or not at all: true once the name
// holds the new picture, false when it still holds what it held before. The encoder's
// cv::Exception passes through.
bool WriteSnapshotFile(const cv::Mat& snapshot, const char* name);

#endif
