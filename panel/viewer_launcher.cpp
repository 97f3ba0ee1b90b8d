#include "viewer_launcher.h"

#include <cstdlib>
#include <string>

#include "install_paths.h"
#include "widgets.h"

pthread_t tid;

void* myThreadProc(void* /*unused*/) {
    const std::string command = kViewerCommand;
    // The viewer's status is of no use to the panel: it reports its own trouble on the console.
    if (system(command.c_str()) != 0) {
    }
    return nullptr;
}

void CreateThread() { pthread_create(&tid, nullptr, myThreadProc, nullptr); }

// Blocks the window while the snapshot program runs, then brings up a fresh viewer.
void Widgets::on_btn_snapshot_clicked() {
    const std::string command = kSnapshotCommand;
    if (system(command.c_str()) != 0) {
        // The snapshot program reports its own trouble; a viewer comes back either way.
    }
    CreateThread();
}
