// A long drag of the zoom-position slider in the real window: the window is built from the
// real Glade file and started as the program starts it, then, from inside the running main
// loop, zoom mode row 2 is chosen and the slider is moved N times through its real handler.
//
//   slider_drag [N]
//
// With I2C_EMU_LOG set, the emulated bus's log is checked afterwards: every change must have
// sent its high byte (f2 01 hh) and then its low byte (f2 02 ll), in order. Also reports how
// long the steps of start-up took in-process, which splits the panel's start-up cost.
#include <dirent.h>
#include <gtkmm.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "start_values.h"
#include "widgets.h"

namespace {

double NowMs(clockid_t clock = CLOCK_MONOTONIC) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// Distinct neighbours, so that every set_value is a change; the stride walks all high bytes.
int PositionAt(int i) { return (i * 37) % 16384; }

std::string Hex(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

struct Check {
    long lines = 0;
    long mismatches = 0;
    std::string firstMismatch;
};

Check CheckBusLog(const char* path, const std::vector<int>& positions) {
    Check check;
    std::ifstream log(path);
    std::string line;
    long previousSeq = 0;
    while (std::getline(log, line)) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t')) {
            fields.push_back(field);
        }
        const long index = check.lines++;
        std::string expected;
        if (static_cast<size_t>(index / 2) < positions.size()) {
            const int p = positions[index / 2];
            expected = index % 2 == 0 ? "f2 01 " + Hex(p >> 8) : "f2 02 " + Hex(p & 0xFF);
        }
        const long seq = fields.empty() ? 0 : std::strtol(fields[0].c_str(), nullptr, 10);
        const bool ok = fields.size() >= 5 && fields[1] == "0x1e" && fields[2] == "write" &&
                        fields[3] == expected && fields[4] == "ok" && seq > previousSeq;
        previousSeq = seq;
        if (!ok) {
            if (check.mismatches++ == 0) {
                check.firstMismatch = "line " + std::to_string(index + 1) + " '" + line +
                                      "', expected frame '" + expected + "'";
            }
        }
    }
    return check;
}

// Start-up's steps, wall and CPU time, as the program takes them.
struct Startup {
    double gtkInitMs = 0, builderMs = 0, bindMs = 0, startValuesMs = 0;
    double gtkInitCpuMs = 0, builderCpuMs = 0;
};

// What the drag cost, read around it from inside the running main loop.
struct Drag {
    bool usable = false;
    int fdBefore = 0, fdAfter = 0;
    long rssBefore = 0, rssAfter = 0;
    double wallMs = 0, cpuMs = 0, showCpuMs = 0;
};

std::vector<int> Positions(int changes) {
    std::vector<int> positions(changes);
    for (int i = 0; i < changes; ++i) {
        positions[i] = PositionAt(i + 1);
    }
    return positions;
}

// Chooses positioning and moves the slider through every position at the first idle pass,
// once the window is up (showing it is the rest of start-up), then hides the window, which
// ends the main loop.
void DragWhenShown(Widgets& widgets, const std::vector<int>& positions, Drag& drag) {
    const double shownCpu = NowMs(CLOCK_PROCESS_CPUTIME_ID);
    Glib::signal_idle().connect_once([&widgets, &positions, &drag, shownCpu] {
        drag.showCpuMs = NowMs(CLOCK_PROCESS_CPUTIME_ID) - shownCpu;
        widgets.comboboxtxt_zoom_mode->set_active(2);
        drag.usable = widgets.scrb_zoom_pos->is_sensitive();
        drag.fdBefore = OpenDescriptors();
        drag.rssBefore = StatusKb("VmRSS");
        const double cpu0 = NowMs(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = NowMs();
        for (int p : positions) {
            widgets.scrb_zoom_pos->set_value(p);
        }
        drag.wallMs = NowMs() - wall0;
        drag.cpuMs = NowMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        drag.fdAfter = OpenDescriptors();
        drag.rssAfter = StatusKb("VmRSS");
        widgets.window_main->hide();
    });
}

void Report(const std::vector<int>& positions, const Startup& startup, const Drag& drag,
            int runStatus, bool logged, const Check& check) {
    const int changes = static_cast<int>(positions.size());
    std::printf(
        "bench: changes=%d usable=%d run_status=%d per_s=%.1f wall_ms=%.2f cpu_us_per_change=%.2f "
        "fd_before=%d fd_after=%d rss_before_kb=%ld rss_after_kb=%ld logged=%d log_lines=%ld "
        "log_mismatches=%ld gtk_init_ms=%.2f builder_ms=%.2f bind_ms=%.2f start_values_ms=%.2f "
        "gtk_init_cpu_ms=%.2f builder_cpu_ms=%.2f show_cpu_ms=%.2f\n",
        changes, drag.usable ? 1 : 0, runStatus, changes / (drag.wallMs / 1e3), drag.wallMs,
        drag.cpuMs * 1e3 / changes, drag.fdBefore, drag.fdAfter, drag.rssBefore, drag.rssAfter,
        logged ? 1 : 0, check.lines, check.mismatches, startup.gtkInitMs, startup.builderMs,
        startup.bindMs, startup.startValuesMs, startup.gtkInitCpuMs, startup.builderCpuMs,
        drag.showCpuMs);
    if (check.mismatches > 0) {
        std::printf("bench-note: first mismatch: %s\n", check.firstMismatch.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // 1. The positions the slider takes.
    const std::vector<int> positions = Positions(argc > 1 ? std::atoi(argv[1]) : 10000);

    // 2. Start the window as the program does, timing each step.
    const double t0 = NowMs();
    const double c0 = NowMs(CLOCK_PROCESS_CPUTIME_ID);
    int gtkArgc = 1;
    Gtk::Main kit(gtkArgc, argv);
    const double t1 = NowMs();
    const double c1 = NowMs(CLOCK_PROCESS_CPUTIME_ID);
    Glib::RefPtr<Gtk::Builder> builder = Gtk::Builder::create_from_file(VV_GLADE_SOURCE);
    const double t2 = NowMs();
    const double c2 = NowMs(CLOCK_PROCESS_CPUTIME_ID);
    Widgets widgets(builder);
    builder.reset();
    if (!widgets.unboundControls().empty()) {
        std::fprintf(stderr, "slider_drag: the window file lacks controls\n");
        return 2;
    }
    const double t3 = NowMs();
    LoadStartValues(&widgets);
    const double t4 = NowMs();
    const Startup startup{t1 - t0, t2 - t1, t3 - t2, t4 - t3, c1 - c0, c2 - c1};

    // 3. Drag the slider from inside the running window.
    Drag drag;
    DragWhenShown(widgets, positions, drag);
    const int runStatus = widgets.run();

    // 4. Check what reached the bus, and report.
    const char* logPath = std::getenv("I2C_EMU_LOG");
    const bool logged = logPath != nullptr && *logPath != '\0';
    const Check check = logged ? CheckBusLog(logPath, positions) : Check{};
    Report(positions, startup, drag, runStatus, logged, check);
    return 0;
}
