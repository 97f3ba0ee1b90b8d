#ifndef VV_VIEWER_CAMERA_VIEWER_H
#define VV_VIEWER_CAMERA_VIEWER_H

// Shows camera 0 until Esc, an empty frame or a cleared run flag, saving a snapshot on
// upper-case S. Returns 0 after such a normal end (the flag is then 0), -1 when the camera
// does not open and -2 when there is no display to show it on.
int RunCameraViewer(unsigned char* running);

#endif
