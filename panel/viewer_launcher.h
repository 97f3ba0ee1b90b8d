#ifndef VV_PANEL_VIEWER_LAUNCHER_H
#define VV_PANEL_VIEWER_LAUNCHER_H

#include <pthread.h>

#include <string>

// The latest viewer-launcher thread; written by the main thread only, read by nobody.
extern pthread_t tid;

// Starts a thread that runs the live viewer and waits for it. Returns at once; a thread
// that cannot be created is not reported.
void CreateThread();

// The launcher thread: runs the viewer through the shell and ends when the viewer ends.
void* myThreadProc(void* unused);

// Runs command with /bin/sh -c in the panel's working directory and environment and waits
// for it; its status is not kept. The panel's own signal handling stays as it is.
void RunThroughShell(const std::string& command);

#endif
