/* Times snapshots the way the operator takes them: Shift held, S pressed in the viewer's window
 * (through XTest, the keys xdotool would send), until the snapshot file is complete in the
 * viewer's working directory (inotify: closed after writing, or renamed into place). The timer
 * starts when the X server has the S key; Shift is let go only once the file is there, since the
 * viewer reads the Shift state when it handles the key.
 *
 *   snapshot_key_timer --title T --dir D --file F [--count N] [--spacing-ms M] [--esc]
 *
 * --esc presses Esc afterwards, which ends the viewer. Prints
 * "bench: snapshots=N missed=M ms=a,b,..." with one time per snapshot. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include "window_manager.h"

static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static Window FindViewable(Display *display, Window window, const char *title) {
    XWindowAttributes attributes;
    if (X11WindowHasTitle(display, window, title) &&
        XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        return window;
    }
    Window root, parent, *children = NULL, found = 0;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            found = FindViewable(display, children[i], title);
        }
        if (children) {
            XFree(children);
        }
    }
    return found;
}

static void Key(Display *display, KeySym symbol, Bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down, CurrentTime);
    XSync(display, False);
}

/* A snapshot is complete when written in place or when a whole one is renamed over the name. */
static const uint32_t kFileComplete = IN_CLOSE_WRITE | IN_MOVED_TO;

/* Waits until the file is complete; 1 when it was before the deadline. */
static int AwaitClose(int watch, const char *file, double deadline) {
    char buffer[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        double left = deadline - NowMs();
        if (left <= 0) {
            return 0;
        }
        struct pollfd pfd = {watch, POLLIN, 0};
        if (poll(&pfd, 1, (int)left + 1) <= 0) {
            continue;
        }
        ssize_t n = read(watch, buffer, sizeof buffer);
        for (char *p = buffer; n > 0 && p < buffer + n;) {
            const struct inotify_event *event = (const struct inotify_event *)p;
            if ((event->mask & kFileComplete) && event->len > 0 && strcmp(event->name, file) == 0) {
                return 1;
            }
            p += sizeof(struct inotify_event) + event->len;
        }
    }
}

static void Drain(int watch) {
    char buffer[4096];
    while (read(watch, buffer, sizeof buffer) > 0) {
    }
}

struct Options {
    const char *title;
    const char *dir;
    const char *file;
    int count;
    int spacingMs;
    int esc;
};

/* 0 on success; 2 after printing the usage problem. */
static int ParseArguments(int argc, char **argv, struct Options *options) {
    *options = (struct Options){NULL, NULL, NULL, 10, 400, 0};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            options->title = argv[++i];
        } else if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            options->dir = argv[++i];
        } else if (strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
            options->file = argv[++i];
        } else if (strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            options->count = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--spacing-ms") == 0 && i + 1 < argc) {
            options->spacingMs = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--esc") == 0) {
            options->esc = 1;
        } else {
            fprintf(stderr, "snapshot_key_timer: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (options->title == NULL || options->dir == NULL || options->file == NULL) {
        fprintf(stderr,
                "usage: snapshot_key_timer --title T --dir D --file F [--count N] [--spacing-ms M] "
                "[--esc]\n");
        return 2;
    }
    return 0;
}

/* Waits up to 20 s for the window, then gives it the pointer and the keyboard focus, as no
 * window manager does here. 0 when there is no such window. */
static Window FocusWindow(Display *display, const char *title) {
    Window window = 0;
    for (double end = NowMs() + 20000; window == 0 && NowMs() < end; usleep(50000)) {
        window = FindViewable(display, DefaultRootWindow(display), title);
    }
    if (window == 0) {
        fprintf(stderr, "snapshot_key_timer: no window titled \"%s\"\n", title);
        return 0;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    usleep(300000);
    return window;
}

/* One Shift+S; the time from the S key to the complete file, or -1 when none came in 3 s. */
static double TimeOneSnapshot(Display *display, int watch, const char *file) {
    Drain(watch);
    Key(display, XK_Shift_L, True);
    usleep(20000);
    const double start = NowMs();
    Key(display, XK_s, True);
    Key(display, XK_s, False);
    const int done = AwaitClose(watch, file, start + 3000);
    const double ms = NowMs() - start;
    Key(display, XK_Shift_L, False);
    return done ? ms : -1.0;
}

int main(int argc, char **argv) {
    /* 1. Read the options. */
    struct Options options;
    if (ParseArguments(argc, argv, &options) != 0) {
        return 2;
    }

    /* 2. Reach the viewer's window. */
    Display *display = XOpenDisplay(NULL);
    int eventBase, errorBase, major, minor;
    if (display == NULL || !XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        fprintf(stderr, "snapshot_key_timer: no display with the XTest extension\n");
        return 2;
    }
    XSetErrorHandler(X11IgnoreErrors);
    if (FocusWindow(display, options.title) == 0) {
        return 1;
    }

    /* 3. Watch the folder the snapshots land in. */
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, options.dir, kFileComplete) < 0) {
        perror("snapshot_key_timer: inotify");
        return 2;
    }

    /* 4. Take the snapshots, each at a random phase against the 40 ms frame period, so the
     *    median is not one lucky phase. */
    srand((unsigned)getpid());
    int missed = 0;
    char times[8192] = "";
    size_t used = 0;
    for (int i = 0; i < options.count; ++i) {
        usleep((useconds_t)(options.spacingMs + rand() % 40) * 1000);
        const double ms = TimeOneSnapshot(display, watch, options.file);
        if (ms < 0) {
            ++missed;
        }
        if (used < sizeof times) {
            used += (size_t)snprintf(times + used, sizeof times - used, "%s%.2f", i ? "," : "", ms);
        }
    }
    printf("bench: snapshots=%d missed=%d ms=%s\n", options.count, missed, times);
    fflush(stdout);

    /* 5. End the viewer if asked. */
    if (options.esc) {
        usleep(200000);
        Key(display, XK_Escape, True);
        Key(display, XK_Escape, False);
    }
    XCloseDisplay(display);
    return 0;
}
