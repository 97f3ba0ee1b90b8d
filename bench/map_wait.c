/* Times a program from its start to the moment its main window is mapped, as the X server
 * sees it: the root window's SubstructureNotify events are selected before the program is
 * forked, so the MapNotify arrives as an event rather than being polled for.
 *
 *   map_wait [--title T] [--hold-ms N] [--timeout-ms N] -- COMMAND [ARG]...
 *
 * After the map it waits --hold-ms, reads the program's memory from /proc, asks the window
 * to close (WM_DELETE_WINDOW, as a window manager would) and reaps the program. Prints one
 * line: "bench: map_ms=... hwm_kb=... rss_kb=... maxrss_kb=... cpu_ms=... status=...". */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "window_manager.h"

static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long StatusKb(pid_t pid, const char *field) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (f == NULL) {
        return -1;
    }
    char line[256];
    long value = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            value = strtol(line + n + 1, NULL, 10);
            break;
        }
    }
    fclose(f);
    return value;
}

/* Reaps the child within timeoutMs; 1 when it was reaped. */
static int Reap(pid_t pid, double timeoutMs, int *status, struct rusage *usage) {
    double end = NowMs() + timeoutMs;
    for (;;) {
        pid_t got = wait4(pid, status, WNOHANG, usage);
        if (got == pid) {
            return 1;
        }
        if (got < 0 || NowMs() > end) {
            return 0;
        }
        usleep(2000);
    }
}

struct Options {
    const char *title; /* NULL: any window */
    long holdMs;
    long timeoutMs;
    char **command;
};

/* 0 on success; 2 after printing the usage problem. */
static int ParseArguments(int argc, char **argv, struct Options *options) {
    options->title = NULL;
    options->holdMs = 0;
    options->timeoutMs = 30000;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            options->title = argv[++i];
        } else if (strcmp(argv[i], "--hold-ms") == 0 && i + 1 < argc) {
            options->holdMs = strtol(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
            options->timeoutMs = strtol(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            fprintf(stderr, "map_wait: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (i >= argc) {
        fprintf(stderr,
                "usage: map_wait [--title T] [--hold-ms N] [--timeout-ms N] -- COMMAND...\n");
        return 2;
    }
    options->command = argv + i;
    return 0;
}

/* Selected before the fork, so that the map arrives as an event however early it comes. */
static Display *WatchRootWindow(void) {
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "map_wait: cannot open the display\n");
        return NULL;
    }
    XSetErrorHandler(X11IgnoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    return display;
}

static pid_t Launch(Display *display, char **command) {
    pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(command[0], command);
        _exit(127);
    }
    if (pid < 0) {
        perror("map_wait: fork");
    }
    return pid;
}

/* The first window mapped with the title, or 0 when the program ended or the time ran out
 * (the program is then killed and reaped). */
static Window WaitForMap(Display *display, pid_t pid, const struct Options *options, double start) {
    struct pollfd pfd = {ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect &&
                (options->title == NULL ||
                 X11WindowHasTitle(display, event.xmap.window, options->title))) {
                return event.xmap.window;
            }
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "map_wait: %s ended before mapping a window\n", options->command[0]);
            return 0;
        }
        if (NowMs() - start > options->timeoutMs) {
            fprintf(stderr, "map_wait: no window mapped within %ld ms\n", options->timeoutMs);
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
            return 0;
        }
        poll(&pfd, 1, 20);
    }
}

/* Asks the window to close as a window manager would, and reaps the program, by force if it
 * does not go. */
static void CloseAndReap(Display *display, Window window, pid_t pid, int *status,
                         struct rusage *usage) {
    X11AskWindowToClose(display, window);
    memset(usage, 0, sizeof *usage);
    *status = 0;
    if (Reap(pid, 10000, status, usage)) {
        return;
    }
    fprintf(stderr, "map_wait: the program did not close on WM_DELETE_WINDOW\n");
    kill(pid, SIGTERM);
    if (!Reap(pid, 3000, status, usage)) {
        kill(pid, SIGKILL);
        wait4(pid, status, 0, usage);
    }
}

int main(int argc, char **argv) {
    /* 1. Read the options. */
    struct Options options;
    if (ParseArguments(argc, argv, &options) != 0) {
        return 2;
    }

    /* 2. Watch the screen, then start the program. */
    Display *display = WatchRootWindow();
    if (display == NULL) {
        return 2;
    }
    const double start = NowMs();
    const pid_t pid = Launch(display, options.command);
    if (pid < 0) {
        return 2;
    }

    /* 3. Wait for its window. */
    const Window mapped = WaitForMap(display, pid, &options, start);
    if (mapped == 0) {
        return 1;
    }
    const double mapMs = NowMs() - start;

    /* 4. Let it settle, then read its memory. */
    if (options.holdMs > 0) {
        usleep((useconds_t)options.holdMs * 1000);
    }
    const long hwmKb = StatusKb(pid, "VmHWM");
    const long rssKb = StatusKb(pid, "VmRSS");

    /* 5. Close it and report. */
    int status;
    struct rusage usage;
    CloseAndReap(display, mapped, pid, &status, &usage);
    const double cpuMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
                         usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
    printf("bench: map_ms=%.2f hwm_kb=%ld rss_kb=%ld maxrss_kb=%ld cpu_ms=%.1f status=%d\n", mapMs,
           hwmKb, rssKb, usage.ru_maxrss, cpuMs,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    XCloseDisplay(display);
    return 0;
}
