#ifndef VV_VIEWER_SNAPSHOT_KEY_H
#define VV_VIEWER_SNAPSHOT_KEY_H

// True when a key code from cv::waitKey means upper-case S, the snapshot key.
bool IsSnapshotKey(int key);

#endif
