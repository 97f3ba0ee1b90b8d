#ifndef VV_PANEL_INSTALL_PATHS_H
#define VV_PANEL_INSTALL_PATHS_H

// Fixed places of the installed product; nothing configures them.
constexpr const char* kGladeFile = "/usr/share/vezevizevovar/gladeGui/window_main.glade";
constexpr const char* kViewerCommand = "/usr/share/vezevizevovar/viewer/Orvix";
constexpr const char* kSnapshotCommand = "/usr/share/vezevizevovar/snapshot/Pictor";

#endif
