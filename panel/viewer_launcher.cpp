#include "viewer_launcher.h"

#include <cstdlib>
#include <string>

#include "install_paths.h"
#include "widgets.h"

pthread_t tid;

void* myThreadProc(void* /*unused*/) {
    const std::string command = kViewerCommand;
    // The viewer's status is of no use to the panel: it reports its own trouble on the console.
    (void)system(command.c_str());
    return nullptr;
}

void CreateThread() {
    pthread_create(&tid, nullptr, myThreadProc, nullptr);
}

// Blocks the window while the snapshot program runs, then brings up a fresh viewer.
void Widgets::on_btn_snapshot_clicked() {
    const std::string command = kSnapshotCommand;
    (void)system(command.c_str());
    CreateThread();
}
