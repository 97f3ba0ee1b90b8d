#include "viewer_launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "install_paths.h"
#include "widgets.h"

extern char** environ;

pthread_t tid;

void RunThroughShell(const std::string& command) {
    // Like system(), but system() also ignores SIGINT and SIGQUIT in the whole process for as
    // long as it waits, and a launcher thread always waits: Ctrl-C would end only the viewer.
    char shell[] = "sh";
    char dashC[] = "-c";
    std::string text = command;
    char* argv[] = {shell, dashC, text.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
        return;
    }
    pid_t waited;
    do {
        waited = waitpid(child, nullptr, 0);
    } while (waited == -1 && errno == EINTR);
}

void* myThreadProc(void* /*unused*/) {
    // The viewer's status is of no use to the panel: it reports its own trouble on the console.
    RunThroughShell(kViewerCommand);
    return nullptr;
}

void CreateThread() { pthread_create(&tid, nullptr, myThreadProc, nullptr); }

// Blocks the window while the snapshot program runs, then brings up a fresh viewer.
void Widgets::on_btn_snapshot_clicked() {
    // The snapshot program reports its own trouble; a viewer comes back either way.
    RunThroughShell(kSnapshotCommand);
    CreateThread();
}
