/* Stands in, at the system-call level, for I2C bus 1 (/dev/i2c-1) and the camera module at
 * address 0x1E, so that the unchanged camera link runs where there is no bus or no module.
 * Preloaded (LD_PRELOAD); every other path and descriptor goes straight to the C library. */

#define _GNU_SOURCE
/* These definitions must be the plain symbols whatever the build asks of the headers:
 * fortified inline wrappers or 64-bit redirections would rename or shadow them. */
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "frame_decoder.h"

#define EXPORT __attribute__((visibility("default")))

static const char kBusPath[] = "/dev/i2c-1";
static const char kLogVariable[] = "I2C_EMU_LOG";
static const char kFaultVariable[] = "I2C_EMU_FAULT";
static const char kFaultAtVariable[] = "I2C_EMU_FAULT_AT";

enum {
    kModuleAddress = 0x1E,
    kMaxSevenBitAddress = 0x7F,
    kMaxMessage = 8192, /* the i2c-dev driver cuts longer reads and writes to this */
    kMaxHandles = 64,   /* bus descriptors open at the same time */
    kMaxLoggedBytes = 64,
    kLogLineCapacity = 512,
    kDecodedCapacity = 128,
};

/* ---- The C library's own functions ---------------------------------------------------- */

enum RealFunction {
    kRealOpen,
    kRealOpen64,
    kRealOpenat,
    kRealOpenat64,
    kRealOpen2,
    kRealOpen64_2,
    kRealOpenat2,
    kRealOpenat64_2,
    kRealIoctl,
    kRealIoctlTime64,
    kRealRead,
    kRealReadChk,
    kRealWrite,
    kRealClose,
    kRealFunctionCount
};

static const char *const kRealNames[kRealFunctionCount] = {
    [kRealOpen] = "open",          [kRealOpen64] = "open64",
    [kRealOpenat] = "openat",      [kRealOpenat64] = "openat64",
    [kRealOpen2] = "__open_2",     [kRealOpen64_2] = "__open64_2",
    [kRealOpenat2] = "__openat_2", [kRealOpenat64_2] = "__openat64_2",
    [kRealIoctl] = "ioctl",        [kRealIoctlTime64] = "__ioctl_time64",
    [kRealRead] = "read",          [kRealReadChk] = "__read_chk",
    [kRealWrite] = "write",        [kRealClose] = "close",
};

/* Resolved on first use rather than in a constructor: other libraries' constructors may
 * open files before ours has run. */
static _Atomic(void *) realFunctions[kRealFunctionCount];

static void *Real(enum RealFunction f) {
    void *fn = atomic_load_explicit(&realFunctions[f], memory_order_acquire);
    if (fn == NULL) {
        fn = dlsym(RTLD_NEXT, kRealNames[f]);
        atomic_store_explicit(&realFunctions[f], fn, memory_order_release);
    }
    return fn;
}

typedef int (*OpenFn)(const char *, int, ...);
typedef int (*OpenatFn)(int, const char *, int, ...);
typedef int (*Open2Fn)(const char *, int);
typedef int (*Openat2Fn)(int, const char *, int);
typedef int (*IoctlFn)(int, unsigned long, ...);
typedef ssize_t (*ReadFn)(int, void *, size_t);
typedef ssize_t (*ReadChkFn)(int, void *, size_t, size_t);
typedef ssize_t (*WriteFn)(int, const void *, size_t);
typedef int (*CloseFn)(int);

static int Missing(void) {
    errno = ENOSYS;
    return -1;
}

static int RealClose(int fd) {
    CloseFn fn = (CloseFn)Real(kRealClose);
    return fn ? fn(fd) : Missing();
}

static ssize_t RealWrite(int fd, const void *buffer, size_t count) {
    WriteFn fn = (WriteFn)Real(kRealWrite);
    return fn ? fn(fd, buffer, count) : Missing();
}

static void CloseKeepingErrno(int fd) {
    if (fd >= 0) {
        int saved = errno;
        RealClose(fd);
        errno = saved;
    }
}

/* ---- Faults asked for by the environment ---------------------------------------------- */

enum Fault {
    kFaultNone,
    kFaultNoDevice,
    kFaultBusy,
    kFaultNak,
    kFaultShortWrite,
    kFaultReadFail,
    kFaultShortRead,
    kFaultCount
};

static const struct {
    const char *name;   /* as given in I2C_EMU_FAULT */
    const char *result; /* as logged */
} kFaults[kFaultCount] = {
    [kFaultNone] = {"", "ok"},
    [kFaultNoDevice] = {"nodev", "nodev"},
    [kFaultBusy] = {"busy", "busy"},
    [kFaultNak] = {"nak", "nak"},
    [kFaultShortWrite] = {"short-write", "short"},
    [kFaultReadFail] = {"read-fail", "eio"},
    [kFaultShortRead] = {"short-read", "short"},
};

static void Warn(atomic_flag *once, const char *message) {
    if (!atomic_flag_test_and_set(once)) {
        int saved = errno;
        RealWrite(STDERR_FILENO, message, strlen(message));
        errno = saved;
    }
}

static atomic_flag warnedFault = ATOMIC_FLAG_INIT;
static atomic_flag warnedFaultAt = ATOMIC_FLAG_INIT;
static atomic_flag warnedLog = ATOMIC_FLAG_INIT;
static atomic_flag warnedHandles = ATOMIC_FLAG_INIT;

/* Read at every open, so that a test can change the fault between transfers. */
static enum Fault FaultForTransfer(unsigned long transfer) {
    const char *name = getenv(kFaultVariable);
    if (name == NULL || name[0] == '\0') {
        return kFaultNone;
    }
    enum Fault fault = kFaultNone;
    for (int f = kFaultNone + 1; f < kFaultCount; ++f) {
        if (strcmp(name, kFaults[f].name) == 0) {
            fault = (enum Fault)f;
        }
    }
    if (fault == kFaultNone) {
        Warn(&warnedFault, " i2c bus emulator: unknown I2C_EMU_FAULT ignored\n");
        return kFaultNone;
    }
    const char *at = getenv(kFaultAtVariable);
    if (at == NULL || at[0] == '\0') {
        return fault;
    }
    char *end = NULL;
    unsigned long n = strtoul(at, &end, 10);
    if (at[0] < '0' || at[0] > '9' || *end != '\0' || n == 0) {
        Warn(&warnedFaultAt,
             " i2c bus emulator: I2C_EMU_FAULT_AT is not a transfer number, ignored\n");
        return fault;
    }
    return n == transfer ? fault : kFaultNone;
}

/* ---- Emulated bus descriptors ----------------------------------------------------------- */

struct BusHandle {
    int fd;
    int logFd; /* -1 when nothing is logged */
    int accessMode;
    int address; /* 0 until selected, as the kernel's client starts */
    enum Fault fault;
    unsigned long transfer;
    dev_t device; /* identity of the memfd behind fd, to notice a number reused behind our back */
    ino64_t inode;
};

static pthread_mutex_t handleLock = PTHREAD_MUTEX_INITIALIZER;
static struct BusHandle handles[kMaxHandles]; /* the first handleCount are in use */
static int handleCount;
/* Read without the lock so that descriptors of a process with no bus open pass untouched. */
static atomic_int openHandles;
static atomic_ulong transferCount;

static int IndexOf(int fd) {
    for (int i = 0; i < handleCount; ++i) {
        if (handles[i].fd == fd) {
            return i;
        }
    }
    return -1;
}

static void RemoveAt(int i) {
    handles[i] = handles[--handleCount];
    atomic_store_explicit(&openHandles, handleCount, memory_order_release);
}

static int Register(const struct BusHandle *h) {
    pthread_mutex_lock(&handleLock);
    int i = IndexOf(h->fd);
    if (i < 0 && handleCount < kMaxHandles) {
        i = handleCount++;
    }
    if (i >= 0) {
        handles[i] = *h;
        atomic_store_explicit(&openHandles, handleCount, memory_order_release);
    }
    pthread_mutex_unlock(&handleLock);
    return i >= 0;
}

static int Identify(int fd, dev_t *device, ino64_t *inode) {
    struct stat64 st;
    if (fstat64(fd, &st) != 0) {
        return 0;
    }
    *device = st.st_dev;
    *inode = st.st_ino;
    return 1;
}

static int StillOurs(const struct BusHandle *h) {
    dev_t device;
    ino64_t inode;
    return Identify(h->fd, &device, &inode) && device == h->device && inode == h->inode;
}

/* A bus descriptor closed behind our back (fclose, close_range) leaves a stale entry: it is
 * dropped without closing its log descriptor, whose number may belong to someone else now. */
static void DropIfStale(int fd) {
    if (atomic_load_explicit(&openHandles, memory_order_acquire) == 0) {
        return;
    }
    pthread_mutex_lock(&handleLock);
    int i = IndexOf(fd);
    if (i >= 0 && !StillOurs(&handles[i])) {
        RemoveAt(i);
    }
    pthread_mutex_unlock(&handleLock);
}

/* Copies the bus state of fd; 0 when fd is not an emulated bus descriptor. */
static int LookUp(int fd, struct BusHandle *copy) {
    if (fd < 0 || atomic_load_explicit(&openHandles, memory_order_acquire) == 0) {
        return 0;
    }
    pthread_mutex_lock(&handleLock);
    int i = IndexOf(fd);
    if (i >= 0) {
        *copy = handles[i];
    }
    pthread_mutex_unlock(&handleLock);
    if (i < 0) {
        return 0;
    }
    if (!StillOurs(copy)) {
        DropIfStale(fd);
        return 0;
    }
    return 1;
}

static void SetAddress(const struct BusHandle *h, int address) {
    pthread_mutex_lock(&handleLock);
    int i = IndexOf(h->fd);
    if (i >= 0 && handles[i].inode == h->inode) {
        handles[i].address = address;
    }
    pthread_mutex_unlock(&handleLock);
}

/* ---- The transfer log ----------------------------------------------------------------- */

static int OpenLog(void) {
    const char *path = getenv(kLogVariable);
    if (path == NULL || path[0] == '\0') {
        return -1;
    }
    OpenFn realOpen = (OpenFn)Real(kRealOpen);
    int fd = realOpen ? realOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (fd < 0) {
        Warn(&warnedLog, " i2c bus emulator: cannot open the I2C_EMU_LOG file\n");
    }
    return fd;
}

static size_t AppendText(char *line, size_t length, const char *text) {
    while (*text != '\0' && length < kLogLineCapacity - 1) {
        line[length++] = *text++;
    }
    return length;
}

static size_t AppendHexByte(char *line, size_t length, unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    if (length + 2 < kLogLineCapacity) {
        line[length++] = kDigits[(value >> 4) & 0xF];
        line[length++] = kDigits[value & 0xF];
    }
    return length;
}

static size_t AppendUnsigned(char *line, size_t length, unsigned long value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && length < kLogLineCapacity - 1) {
        line[length++] = digits[--n];
    }
    return length;
}

/* One line per transfer, written whole with one O_APPEND write so that lines of threads and
 * processes sharing the file never mix:
 * seq, address, direction, bytes, result, decoded, separated by tabs. */
static void LogTransfer(const struct BusHandle *h, const char *direction,
                        const unsigned char *bytes, size_t count, const char *result,
                        const char *decoded) {
    if (h->logFd < 0) {
        return;
    }
    char line[kLogLineCapacity];
    size_t length = AppendUnsigned(line, 0, h->transfer);
    length = AppendText(line, length, "\t0x");
    length = AppendHexByte(line, length, (unsigned)h->address);
    length = AppendText(line, length, "\t");
    length = AppendText(line, length, direction);
    length = AppendText(line, length, "\t");
    size_t shown = count < kMaxLoggedBytes ? count : kMaxLoggedBytes;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            length = AppendText(line, length, " ");
        }
        length = AppendHexByte(line, length, bytes[i]);
    }
    if (shown < count) {
        length = AppendText(line, length, " ...");
    }
    length = AppendText(line, length, "\t");
    length = AppendText(line, length, result);
    length = AppendText(line, length, "\t");
    length = AppendText(line, length, decoded);
    line[length++] = '\n';

    int saved = errno;
    RealWrite(h->logFd, line, length);
    errno = saved;
}

static const char *OpenDirection(const struct BusHandle *h) {
    return h->accessMode == O_RDONLY ? "read" : "write";
}

/* ---- The bus and the module ------------------------------------------------------------- */

static int IsBusPath(const char *path) { return path != NULL && strcmp(path, kBusPath) == 0; }

static int OpenBus(int flags) {
    struct BusHandle h;
    memset(&h, 0, sizeof h);
    h.transfer = atomic_fetch_add(&transferCount, 1) + 1;
    h.fault = FaultForTransfer(h.transfer);
    h.logFd = OpenLog();
    h.accessMode = flags & O_ACCMODE;

    if (h.fault == kFaultNoDevice) {
        h.fd = -1;
        LogTransfer(&h, OpenDirection(&h), NULL, 0, kFaults[kFaultNoDevice].result, "nothing sent");
        CloseKeepingErrno(h.logFd);
        errno = ENOENT;
        return -1;
    }
    /* A real descriptor, so that close, dup and descriptor counts behave naturally. */
    h.fd = memfd_create("i2c-1", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (h.fd < 0 || !Identify(h.fd, &h.device, &h.inode) || !Register(&h)) {
        int error = h.fd < 0 ? errno : EMFILE;
        if (h.fd >= 0) {
            Warn(&warnedHandles, " i2c bus emulator: too many bus descriptors open\n");
        }
        CloseKeepingErrno(h.fd);
        CloseKeepingErrno(h.logFd);
        errno = error;
        return -1;
    }
    return h.fd;
}

static int BusIoctl(const struct BusHandle *h, unsigned long request, void *argument) {
    switch (request) {
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE: {
            uintptr_t address = (uintptr_t)argument;
            if (address > kMaxSevenBitAddress) {
                errno = EINVAL;
                return -1;
            }
            /* Forcing takes an address even from a driver that holds it, as in the kernel. */
            if (request == I2C_SLAVE && h->fault == kFaultBusy) {
                struct BusHandle refused = *h;
                refused.address = (int)address;
                LogTransfer(&refused, OpenDirection(h), NULL, 0, kFaults[kFaultBusy].result,
                            "nothing sent");
                errno = EBUSY;
                return -1;
            }
            SetAddress(h, (int)address);
            return 0;
        }
        case I2C_FUNCS:
            if (argument == NULL) {
                errno = EFAULT;
                return -1;
            }
            *(unsigned long *)argument = I2C_FUNC_I2C;
            return 0;
        default:
            errno = ENOTTY;
            return -1;
    }
}

/* No module answers at any other address; the bus driver reports that as EREMOTEIO.
 * A write before any slave select goes to address 0, as in the kernel, and is not answered. */
static int Answers(const struct BusHandle *h) {
    return h->address == kModuleAddress && h->fault != kFaultNak;
}

static ssize_t BusWrite(const struct BusHandle *h, const void *buffer, size_t count) {
    if (h->accessMode == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    size_t n = count < kMaxMessage ? count : kMaxMessage;
    const unsigned char *bytes = buffer;
    char decoded[kDecodedCapacity];
    DescribeCameraFrame(bytes, n, decoded, sizeof decoded);

    if (!Answers(h)) {
        LogTransfer(h, "write", bytes, n, kFaults[kFaultNak].result, decoded);
        errno = EREMOTEIO;
        return -1;
    }
    if (h->fault == kFaultShortWrite && n > 0) {
        LogTransfer(h, "write", bytes, n, kFaults[kFaultShortWrite].result, decoded);
        return (ssize_t)(n - 1);
    }
    LogTransfer(h, "write", bytes, n, kFaults[kFaultNone].result, decoded);
    return (ssize_t)n;
}

/* The module defines no reply, so it answers every read with zero bytes. */
static ssize_t BusRead(const struct BusHandle *h, void *buffer, size_t count) {
    if (h->accessMode == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    const size_t asked = count < kMaxMessage ? count : kMaxMessage;
    size_t n = asked;
    char decoded[kDecodedCapacity];
    const char *result = kFaults[kFaultNone].result;
    int error = 0;
    if (!Answers(h)) {
        result = kFaults[kFaultNak].result;
        error = EREMOTEIO;
        n = 0;
    } else if (h->fault == kFaultReadFail) {
        result = kFaults[kFaultReadFail].result;
        error = EIO;
        n = 0;
    } else if (h->fault == kFaultShortRead && n > 0) {
        result = kFaults[kFaultShortRead].result;
        --n;
    }
    memset(buffer, 0, n);
    snprintf(decoded, sizeof decoded, "read of %zu bytes", asked);

    LogTransfer(h, "read", buffer, n, result, decoded);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return (ssize_t)n;
}

/* ---- The interposed calls --------------------------------------------------------------- */

static int NeedsMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

static int AfterPassThroughOpen(int fd) {
    if (fd >= 0) {
        DropIfStale(fd);
    }
    return fd;
}

static int PassOpen(enum RealFunction f, const char *path, int flags, mode_t mode) {
    OpenFn fn = (OpenFn)Real(f);
    return AfterPassThroughOpen(fn ? fn(path, flags, mode) : Missing());
}

static int PassOpenat(enum RealFunction f, int dirfd, const char *path, int flags, mode_t mode) {
    OpenatFn fn = (OpenatFn)Real(f);
    return AfterPassThroughOpen(fn ? fn(dirfd, path, flags, mode) : Missing());
}

/* The mode argument is there only when the flags create a file. */
#define MODE_ARGUMENT(flags, last)        \
    mode_t mode = 0;                      \
    if (NeedsMode(flags)) {               \
        va_list args;                     \
        va_start(args, last);             \
        mode = (mode_t)va_arg(args, int); \
        va_end(args);                     \
    }

EXPORT int open(const char *path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return IsBusPath(path) ? OpenBus(flags) : PassOpen(kRealOpen, path, flags, mode);
}

EXPORT int open64(const char *path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return IsBusPath(path) ? OpenBus(flags) : PassOpen(kRealOpen64, path, flags, mode);
}

EXPORT int openat(int dirfd, const char *path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return IsBusPath(path) ? OpenBus(flags) : PassOpenat(kRealOpenat, dirfd, path, flags, mode);
}

EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return IsBusPath(path) ? OpenBus(flags) : PassOpenat(kRealOpenat64, dirfd, path, flags, mode);
}

/* The fortified forms that -D_FORTIFY_SOURCE builds call when the flags are not constant. */
EXPORT int __open_2(const char *path, int flags) {
    if (IsBusPath(path)) {
        return OpenBus(flags);
    }
    Open2Fn fn = (Open2Fn)Real(kRealOpen2);
    return AfterPassThroughOpen(fn ? fn(path, flags) : Missing());
}

EXPORT int __open64_2(const char *path, int flags) {
    if (IsBusPath(path)) {
        return OpenBus(flags);
    }
    Open2Fn fn = (Open2Fn)Real(kRealOpen64_2);
    return AfterPassThroughOpen(fn ? fn(path, flags) : Missing());
}

EXPORT int __openat_2(int dirfd, const char *path, int flags) {
    if (IsBusPath(path)) {
        return OpenBus(flags);
    }
    Openat2Fn fn = (Openat2Fn)Real(kRealOpenat2);
    return AfterPassThroughOpen(fn ? fn(dirfd, path, flags) : Missing());
}

EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
    if (IsBusPath(path)) {
        return OpenBus(flags);
    }
    Openat2Fn fn = (Openat2Fn)Real(kRealOpenat64_2);
    return AfterPassThroughOpen(fn ? fn(dirfd, path, flags) : Missing());
}

static int IoctlVia(enum RealFunction f, int fd, unsigned long request, void *argument) {
    struct BusHandle h;
    if (LookUp(fd, &h)) {
        return BusIoctl(&h, request, argument);
    }
    IoctlFn fn = (IoctlFn)Real(f);
    return fn ? fn(fd, request, argument) : Missing();
}

/* The third argument is taken as a pointer-sized word whatever it is, as the C library does. */
EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    return IoctlVia(kRealIoctl, fd, request, argument);
}

#if defined(__TIMESIZE) && __TIMESIZE == 32
/* What 32-bit builds with a 64-bit time_t call in place of ioctl. */
EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    return IoctlVia(kRealIoctlTime64, fd, request, argument);
}
#endif

EXPORT ssize_t write(int fd, const void *buffer, size_t count) {
    struct BusHandle h;
    if (LookUp(fd, &h)) {
        return BusWrite(&h, buffer, count);
    }
    return RealWrite(fd, buffer, count);
}

EXPORT ssize_t read(int fd, void *buffer, size_t count) {
    struct BusHandle h;
    if (LookUp(fd, &h)) {
        return BusRead(&h, buffer, count);
    }
    ReadFn fn = (ReadFn)Real(kRealRead);
    return fn ? fn(fd, buffer, count) : Missing();
}

extern void __chk_fail(void) __attribute__((__noreturn__));

EXPORT ssize_t __read_chk(int fd, void *buffer, size_t count, size_t bufferLength) {
    struct BusHandle h;
    if (LookUp(fd, &h)) {
        if (count > bufferLength) {
            __chk_fail();
        }
        return BusRead(&h, buffer, count);
    }
    ReadChkFn fn = (ReadChkFn)Real(kRealReadChk);
    return fn ? fn(fd, buffer, count, bufferLength) : Missing();
}

EXPORT int close(int fd) {
    if (fd >= 0 && atomic_load_explicit(&openHandles, memory_order_acquire) != 0) {
        struct BusHandle h;
        int found = 0;
        pthread_mutex_lock(&handleLock);
        int i = IndexOf(fd);
        if (i >= 0) {
            h = handles[i];
            found = StillOurs(&h);
            RemoveAt(i);
        }
        pthread_mutex_unlock(&handleLock);
        if (found) {
            CloseKeepingErrno(h.logFd);
        }
    }
    return RealClose(fd);
}
