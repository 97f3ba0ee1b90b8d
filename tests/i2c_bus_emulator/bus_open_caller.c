/* A program that talks to the bus through every open form its build produces, as a program
 * under the emulator would. Built plain, fortified and with 64-bit file offsets; the exit
 * status is 0 only when each form reached the emulated bus and other paths were untouched. */

#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* Not constant, so that a fortified build calls the checked forms (__open_2, __read_chk). */
static volatile int readWrite = O_RDWR;
static volatile size_t replyLength = 3;

enum Form { kOpen, kOpen64, kOpenat, kOpenat64, kFormCount };
static const char *const kFormNames[kFormCount] = {"open", "open64", "openat", "openat64"};

enum { kModuleAddress = 0x1E, kMirrorCommand = 0x30 };

static int OpenWith(int form, const char *path) {
    switch (form) {
        case kOpen:
            return open(path, readWrite);
        case kOpen64:
            return open64(path, readWrite);
        case kOpenat:
            return openat(AT_FDCWD, path, readWrite);
        default:
            return openat64(AT_FDCWD, path, readWrite);
    }
}

static int Fail(int form, const char *what) {
    fprintf(stderr, " bus caller: %s: %s (%s)\n", kFormNames[form], what, strerror(errno));
    return 1;
}

static int AllZero(const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) {
            return 0;
        }
    }
    return 1;
}

int main(void) {
    for (int form = 0; form < kFormCount; ++form) {
        int bus = OpenWith(form, "/dev/i2c-1");
        if (bus < 0) {
            return Fail(form, "the bus was not emulated");
        }
        if (ioctl(bus, I2C_SLAVE, kModuleAddress) < 0) {
            return Fail(form, "the slave select was refused");
        }
        /* The data byte tells the forms apart in the log. */
        const unsigned char frame[3] = {0xF2, kMirrorCommand, (unsigned char)form};
        if (write(bus, frame, sizeof frame) != (ssize_t)sizeof frame) {
            return Fail(form, "the bus write failed");
        }
        unsigned char reply[8];
        memset(reply, 0xEE, sizeof reply);
        if (read(bus, reply, replyLength) != (ssize_t)replyLength || !AllZero(reply, replyLength)) {
            return Fail(form, "the bus read did not deliver the module's zero bytes");
        }
        if (close(bus) != 0) {
            return Fail(form, "closing the bus failed");
        }

        int zero = OpenWith(form, "/dev/zero");
        if (zero < 0) {
            return Fail(form, "/dev/zero did not open");
        }
        memset(reply, 0xEE, sizeof reply);
        if (read(zero, reply, replyLength) != (ssize_t)replyLength ||
            !AllZero(reply, replyLength)) {
            return Fail(form, "/dev/zero did not read as itself");
        }
        close(zero);
        int null = OpenWith(form, "/dev/null");
        if (null < 0 || write(null, frame, sizeof frame) != (ssize_t)sizeof frame) {
            return Fail(form, "/dev/null did not take a write");
        }
        close(null);
    }
    return 0;
}
