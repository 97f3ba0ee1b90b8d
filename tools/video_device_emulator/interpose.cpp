// The C library entry points a program uses on the video device, replaced for /dev/video0 and
// its descriptors; every other path and descriptor goes on to the next library untouched. Each
// call has one body; its other spellings (64-bit, fortified, 64-bit time) forward to it.

// This file defines the entry points under their plain names, which these settings would
// rename (64-bit offsets and time on 32-bit machines) or wrap (fortification). Both variants
// are defined below instead, whatever the program was built with.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "emulator_log.h"
#include "emulator_settings.h"
#include "libc_next.h"
#include "video_device.h"

// Everything else in the library stays hidden, so that it cannot clash with the program's names.
#define EXPORTED __attribute__((visibility("default")))

namespace {

// One lock for the table and every device: calls on the device are short, and a program
// rarely has more than one thread on it.
std::mutex& DeviceLock() {
    static std::mutex lock;
    return lock;
}

std::map<int, std::shared_ptr<VideoDevice>>& Devices() {
    static std::map<int, std::shared_ptr<VideoDevice>> devices;
    return devices;
}

// Lets every call on other descriptors pass without taking the lock while no device is open.
std::atomic<int> openDevices{0};

bool IsDevicePath(const char* path) {
    return path != nullptr && std::strcmp(path, kDevicePath) == 0;
}

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// The mode argument exists only where the flags create a file; it is passed as an int.
mode_t ModeArgument(int flags, va_list args) {
    return TakesMode(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::kNoDevice:
            return "nodev";
        case Fault::kUnplug:
            return "unplug";
        case Fault::kNoFirstFrame:
            return "no-first-frame";
        default:
            return "none";
    }
}

int OpenDevice(int flags) {
    const EmulatorSettings settings = ReadSettings();
    if (settings.fault == Fault::kNoDevice) {
        EmulatorLog log;
        log.Open(settings.logPath.c_str());
        log.Line("open %s: no device (fault nodev)", kDevicePath);
        errno = ENOENT;
        return -1;
    }
    int error = 0;
    std::unique_ptr<VideoDevice> device = VideoDevice::Open(settings, flags, &error);
    if (device == nullptr) {
        errno = error;
        return -1;
    }
    const int fd = device->Fd();
    device->Log().Line("open %s flags 0x%x: fd %d, fault %s", kDevicePath,
                       static_cast<unsigned>(flags), fd, FaultName(settings.fault));
    try {
        std::lock_guard<std::mutex> hold(DeviceLock());
        auto [entry, added] = Devices().try_emplace(fd, nullptr);
        if (added) {
            ++openDevices;
        } else {
            // A stale entry: a device whose descriptor was closed behind our back.
            entry->second->Disown();
        }
        entry->second = std::move(device);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    return fd;
}

std::shared_ptr<VideoDevice> FindDevice(int fd) {
    if (openDevices.load() == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(DeviceLock());
    const auto found = Devices().find(fd);
    return found != Devices().end() ? found->second : nullptr;
}

// Takes a descriptor out of the table: the device, or null where it is not one.
std::shared_ptr<VideoDevice> RemoveDevice(int fd) {
    if (openDevices.load() == 0) {
        return nullptr;
    }
    std::shared_ptr<VideoDevice> device;
    std::lock_guard<std::mutex> hold(DeviceLock());
    const auto found = Devices().find(fd);
    if (found != Devices().end()) {
        device = std::move(found->second);
        Devices().erase(found);
        --openDevices;
    }
    return device;
}

// open and every spelling of it: the device, or the next library's call (passOn). A
// descriptor number the C library hands out again was closed behind our back (close_range,
// dup2 over it), so a device still listed under it is gone.
template <typename PassOn>
int Open(const char* path, int flags, PassOn passOn) {
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    const int fd = passOn();
    if (fd >= 0) {
        if (const std::shared_ptr<VideoDevice> stale = RemoveDevice(fd)) {
            std::lock_guard<std::mutex> hold(DeviceLock());
            stale->Disown();
        }
    }
    return fd;
}

int DeviceIoctl(VideoDevice& device, int fd, unsigned long request, void* arg) {
    for (;;) {
        int result;
        {
            std::lock_guard<std::mutex> hold(DeviceLock());
            result = device.Ioctl(request, arg);
        }
        // A blocking descriptor waits in DQBUF for the next frame, outside the lock.
        const bool wait = result == -EAGAIN && VideoDevice::IsDequeue(request) &&
                          (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
        if (wait) {
            pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, -1) < 0) {
                return -1;
            }
            continue;
        }
        if (result < 0) {
            errno = -result;
            return -1;
        }
        return result;
    }
}

template <typename PassOn>
int Ioctl(int fd, unsigned long request, void* arg, PassOn passOn) {
    const std::shared_ptr<VideoDevice> device = FindDevice(fd);
    return device != nullptr ? DeviceIoctl(*device, fd, request, arg) : passOn();
}

template <typename PassOn>
void* Mmap(void* address, std::size_t length, int protection, int flags, int fd,
           std::int64_t offset, PassOn passOn) {
    const std::shared_ptr<VideoDevice> device = FindDevice(fd);
    if (device == nullptr) {
        return passOn();
    }
    int error = 0;
    void* mapped;
    {
        std::lock_guard<std::mutex> hold(DeviceLock());
        mapped = device->Map(address, length, protection, flags, offset, &error);
    }
    if (mapped == MAP_FAILED) {
        errno = error;
    }
    return mapped;
}

}  // namespace

extern "C" {

EXPORTED int open(const char* path, int flags, ...) {
    static const libc_next::Call<int(const char*, int, ...)> next("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Open(path, flags, [&] { return next(path, flags, mode); });
}

EXPORTED int open64(const char* path, int flags, ...) {
    static const libc_next::Call<int(const char*, int, ...)> next("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Open(path, flags, [&] { return next(path, flags, mode); });
}

EXPORTED int openat(int dirFd, const char* path, int flags, ...) {
    static const libc_next::Call<int(int, const char*, int, ...)> next("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Open(path, flags, [&] { return next(dirFd, path, flags, mode); });
}

EXPORTED int openat64(int dirFd, const char* path, int flags, ...) {
    static const libc_next::Call<int(int, const char*, int, ...)> next("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Open(path, flags, [&] { return next(dirFd, path, flags, mode); });
}

// The fortified forms that -D_FORTIFY_SOURCE builds call when the flags are not constant.
EXPORTED int __open_2(const char* path, int flags) {
    static const libc_next::Call<int(const char*, int)> next("__open_2");
    return Open(path, flags, [&] { return next(path, flags); });
}

EXPORTED int __open64_2(const char* path, int flags) {
    static const libc_next::Call<int(const char*, int)> next("__open64_2");
    return Open(path, flags, [&] { return next(path, flags); });
}

EXPORTED int __openat_2(int dirFd, const char* path, int flags) {
    static const libc_next::Call<int(int, const char*, int)> next("__openat_2");
    return Open(path, flags, [&] { return next(dirFd, path, flags); });
}

EXPORTED int __openat64_2(int dirFd, const char* path, int flags) {
    static const libc_next::Call<int(int, const char*, int)> next("__openat64_2");
    return Open(path, flags, [&] { return next(dirFd, path, flags); });
}

EXPORTED int close(int fd) {
    static const libc_next::Call<int(int)> next("close");
    const std::shared_ptr<VideoDevice> device = RemoveDevice(fd);
    if (device == nullptr) {
        return next(fd);
    }
    device->Log().Line("fd %d closed", fd);
    return 0;  // the device closes its descriptors when its last user lets go
}

// The third argument is taken as a pointer-sized word whatever it is, as the C library does.
EXPORTED int ioctl(int fd, unsigned long request, ...) __THROW {
    static const libc_next::Call<int(int, unsigned long, ...)> next("ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return Ioctl(fd, request, arg, [&] { return next(fd, request, arg); });
}

#if defined(__TIMESIZE) && __TIMESIZE == 32
// What 32-bit builds with a 64-bit time_t call in place of ioctl.
EXPORTED int __ioctl_time64(int fd, unsigned long request, ...) __THROW {
    static const libc_next::Call<int(int, unsigned long, ...)> next("__ioctl_time64");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return Ioctl(fd, request, arg, [&] { return next(fd, request, arg); });
}
#endif

EXPORTED void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
                    off_t offset) __THROW {
    static const libc_next::Call<void*(void*, std::size_t, int, int, int, off_t)> next("mmap");
    return Mmap(address, length, protection, flags, fd, offset,
                [&] { return next(address, length, protection, flags, fd, offset); });
}

EXPORTED void* mmap64(void* address, std::size_t length, int protection, int flags, int fd,
                      off64_t offset) __THROW {
    static const libc_next::Call<void*(void*, std::size_t, int, int, int, off64_t)> next("mmap64");
    return Mmap(address, length, protection, flags, fd, offset,
                [&] { return next(address, length, protection, flags, fd, offset); });
}

}  // extern "C"
