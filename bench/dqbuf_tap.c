/* Preloaded ahead of the video device emulator into a program that captures from it: every
 * buffer the device hands out (a successful VIDIOC_DQBUF) is written as one line
 * "<monotonic ns> <v4l2 sequence> <buffer timestamp ns>" to the file named by BENCH_DQBUF_LOG.
 * This counts the frames a program received, and the sequence numbers show the frames the
 * device had to drop because the program had no buffer queued in time. The sequence is also the
 * frame code drawn in the picture, so a client that reads the code from a JPEG finds the capture
 * time of the frame it holds, whatever a server tells it; the buffer timestamp is
 * CLOCK_MONOTONIC, as the emulator (and uvcvideo) sets it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

typedef int (*IoctlFn)(int, unsigned long, ...);

static _Atomic(void *) realIoctl;
static atomic_int logFd = -2; /* -2: not opened yet, -1: no log */

static int LogFd(void) {
    int fd = atomic_load(&logFd);
    if (fd != -2) {
        return fd;
    }
    const char *path = getenv("BENCH_DQBUF_LOG");
    int opened = path && *path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    int expected = -2;
    if (!atomic_compare_exchange_strong(&logFd, &expected, opened) && opened >= 0) {
        close(opened);
    }
    return atomic_load(&logFd);
}

static void Record(const struct v4l2_buffer *buffer) {
    int fd = LogFd();
    if (fd < 0) {
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    int n = snprintf(line, sizeof line, "%lld %u %lld\n",
                     (long long)now.tv_sec * 1000000000LL + now.tv_nsec, buffer->sequence,
                     (long long)buffer->timestamp.tv_sec * 1000000000LL +
                         (long long)buffer->timestamp.tv_usec * 1000LL);
    int saved = errno;
    if (write(fd, line, (size_t)n) < 0) {
        /* a lost line shows as a missing frame; nothing else to do here */
    }
    errno = saved;
}

EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    IoctlFn real = (IoctlFn)atomic_load(&realIoctl);
    if (real == NULL) {
        real = (IoctlFn)dlsym(RTLD_NEXT, "ioctl");
        atomic_store(&realIoctl, (void *)real);
    }
    int result = real(fd, request, argument);
    /* Compared as 32 bits, as the kernel does: some callers pass the request sign-extended. */
    if (result == 0 && (unsigned)request == (unsigned)VIDIOC_DQBUF && argument != NULL) {
        Record((const struct v4l2_buffer *)argument);
    }
    return result;
}
