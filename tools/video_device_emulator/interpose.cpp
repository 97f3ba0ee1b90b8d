// What a program does with the camera: the node (/dev/video0 unless VIDEO_EMU_DEVICE says
// otherwise), its sysfs entries and its descriptors are answered here, every other path and
// descriptor goes on to the next library untouched. The spellings of open, ioctl and close are
// libc_next's (interposed_calls.h), and so are those of stat, access, readlink, realpath,
// opendir and fopen (path_calls.h) and of poll and select (wait_calls.h); mmap is the
// device's own.

// The entry points are defined under their plain names, which these settings would rename
// (64-bit offsets and time on 32-bit machines) or wrap (fortification).
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "tools/libc_next/dup_calls.h"
#include "tools/libc_next/interposed_calls.h"
#include "tools/libc_next/libc_next.h"
#include "tools/libc_next/path_calls.h"
#include "tools/libc_next/wait_calls.h"
#include "tools/video_device_emulator/device_node.h"
#include "tools/video_device_emulator/emulator_log.h"
#include "tools/video_device_emulator/emulator_settings.h"
#include "tools/video_device_emulator/presence.h"
#include "tools/video_device_emulator/video_device.h"

namespace {

using video_device::Fault;
using video_device::VideoDevice;

// One lock for the table and every device: calls on the device are short, and a program
// rarely has more than one thread on it.
std::mutex& DeviceLock() {
    static std::mutex lock;
    return lock;
}

// A program that forks while another of its threads is inside the emulator would leave the
// child a lock that nobody will release, and the child's first call on a descriptor (dbus and
// GLib close or open some before they exec) would wait for ever: fork takes the locks, in the
// order the calls take them, and both sides let them go.
const bool kForkLeavesLocksFree = [] {
    pthread_atfork([] { DeviceLock().lock(), video_device::TreeLock().lock(); },
                   [] { video_device::TreeLock().unlock(), DeviceLock().unlock(); },
                   [] { video_device::TreeLock().unlock(), DeviceLock().unlock(); });
    return true;
}();

std::map<int, std::shared_ptr<VideoDevice>>& Devices() {
    // Never destroyed: the program's exit handlers and threads may still call in after this
    // library's statics would be gone.
    static auto& devices = *new std::map<int, std::shared_ptr<VideoDevice>>;
    return devices;
}

// Lets every call on other descriptors pass without taking the lock while no device is open.
std::atomic<int> openDevices{0};

std::shared_ptr<VideoDevice> FindDevice(int fd);

bool IsDevicePath(const char* path) {
    return path != nullptr && std::strcmp(path, video_device::DevicePath()) == 0;
}

// The node itself, by its path or (AT_EMPTY_PATH) by one of its descriptors.
bool IsNode(int dirFd, const char* path, int flags) {
    if ((flags & AT_EMPTY_PATH) != 0 && path != nullptr && path[0] == '\0') {
        return FindDevice(dirFd) != nullptr;
    }
    return IsDevicePath(path);
}

// An unplugged node stays away while the unplug fault is still asked for; a program that stops
// asking for it (a test's next scenario) finds the camera plugged in again.
bool NodePresent() {
    return video_device::Present() || video_device::ReadSettings().fault != Fault::kUnplug;
}

// The path to pass a call on with: the caller's, or where we keep a sysfs entry of the node.
const char* PassedPath(const char* path, std::string* local) {
    if (path == nullptr || std::strncmp(path, "/sys/", 5) != 0) {
        return path;
    }
    return video_device::SysfsPath(video_device::NodeFor(video_device::DevicePath()), path, local);
}

int OpenDevice(int flags) {
    const video_device::Settings settings = video_device::ReadSettings();
    if (settings.fault == Fault::kNoDevice || !NodePresent()) {
        video_device::Log log = video_device::OpenLog(settings);
        log.Line("open %s: no device (%s)", settings.devicePath.c_str(),
                 settings.fault == Fault::kNoDevice ? "fault nodev" : "unplugged");
        log.Close();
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
    device->Logger().Line("open %s flags 0x%x: fd %d, fault %s", settings.devicePath.c_str(),
                          static_cast<unsigned>(flags), fd,
                          video_device::FaultName(settings.fault));
    try {
        std::lock_guard<std::mutex> hold(DeviceLock());
        auto [entry, added] = Devices().try_emplace(fd, nullptr);
        if (added) {
            ++openDevices;
        } else {
            // A stale entry: a device whose descriptor was closed behind our back.
            entry->second->Disown();
            entry->second->Release();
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

// mmap and mmap64.
void* Mmap(void* address, std::size_t length, int protection, int flags, int fd,
           std::int64_t offset, interposed::PassOn<void*> passOn) {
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

// A wait on a device's control events looks again this often: a change the module undergoes
// in another process (the bus, another viewer) wakes no descriptor of this one.
constexpr std::int64_t kEventLookNs = 20000000;

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool EventPending(int fd) {
    const std::shared_ptr<VideoDevice> device = FindDevice(fd);
    if (device == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> hold(DeviceLock());
    return device->EventPending();
}

// The wait of poll and select where a device descriptor is asked for its events (POLLPRI, the
// exceptional set): the C library sees only frames, so the caller's wait is made in slices,
// and the events found after each are added to what it reported. restore() puts back what the
// caller asked before each slice; markEvents(ready) adds the events to the results and gives
// the new count of ready descriptors.
template <typename Restore, typename MarkEvents>
int WaitWatchingEvents(std::int64_t timeoutNs, const interposed::PassOnWait& passOn,
                       Restore restore, MarkEvents markEvents) {
    const std::int64_t deadline = timeoutNs < 0 ? -1 : NowNs() + timeoutNs;
    for (;;) {
        restore();
        std::int64_t slice = kEventLookNs;
        if (deadline >= 0) {
            slice = std::min(slice, std::max<std::int64_t>(deadline - NowNs(), 0));
        }
        const int ready = passOn(slice);
        if (ready < 0) {
            return ready;
        }
        const int withEvents = markEvents(ready);
        if (withEvents > 0 || (deadline >= 0 && NowNs() >= deadline)) {
            return withEvents;
        }
    }
}

}  // namespace

int interposed::Poll(pollfd* fds, nfds_t count, std::int64_t timeoutNs, PassOnWait passOn) {
    auto watched = [&](nfds_t i) {
        return fds[i].fd >= 0 && (fds[i].events & POLLPRI) != 0 && FindDevice(fds[i].fd);
    };
    bool any = false;
    for (nfds_t i = 0; i < count && !any && openDevices.load() > 0; ++i) {
        any = watched(i);
    }
    if (!any) {
        return passOn(timeoutNs);
    }
    return WaitWatchingEvents(
        timeoutNs, passOn, [] {},
        [&](int ready) {
            for (nfds_t i = 0; i < count; ++i) {
                if (watched(i) && EventPending(fds[i].fd)) {
                    ready += fds[i].revents == 0 ? 1 : 0;
                    fds[i].revents |= POLLPRI;
                }
            }
            return ready;
        });
}

int interposed::Select(int count, fd_set* read, fd_set* write, fd_set* except,
                       std::int64_t timeoutNs, PassOnWait passOn) {
    auto watched = [&](int fd) { return FD_ISSET(fd, except) && FindDevice(fd) != nullptr; };
    bool any = false;
    for (int fd = 0;
         except != nullptr && fd < count && fd < FD_SETSIZE && !any && openDevices.load() > 0;
         ++fd) {
        any = watched(fd);
    }
    if (!any) {
        return passOn(timeoutNs);
    }
    const fd_set askedExcept = *except;
    fd_set askedRead, askedWrite;
    if (read != nullptr) {
        askedRead = *read;
    }
    if (write != nullptr) {
        askedWrite = *write;
    }
    return WaitWatchingEvents(
        timeoutNs, passOn,
        [&] {
            *except = askedExcept;
            if (read != nullptr) {
                *read = askedRead;
            }
            if (write != nullptr) {
                *write = askedWrite;
            }
        },
        [&](int ready) {
            for (int fd = 0; fd < count && fd < FD_SETSIZE; ++fd) {
                if (FD_ISSET(fd, &askedExcept) && FindDevice(fd) != nullptr && EventPending(fd) &&
                    !FD_ISSET(fd, except)) {
                    FD_SET(fd, except);
                    ++ready;
                }
            }
            return ready;
        });
}

// A descriptor number the C library hands out again was closed behind our back (close_range,
// dup2 over it), so a device still listed under it is gone.
int interposed::Open(const char* path, int flags, PassOnPath<int> passOn) {
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    std::string local;
    const int fd = passOn(PassedPath(path, &local));
    if (fd >= 0) {
        if (const std::shared_ptr<VideoDevice> stale = RemoveDevice(fd)) {
            std::lock_guard<std::mutex> hold(DeviceLock());
            stale->Disown();
            stale->Release();
        }
    }
    return fd;
}

int interposed::Ioctl(int fd, unsigned long request, void* argument, PassOn<int> passOn) {
    const std::shared_ptr<VideoDevice> device = FindDevice(fd);
    return device != nullptr ? DeviceIoctl(*device, fd, request, argument) : passOn();
}

// Whether another number still refers to the device (a dup of it).
bool StillOpen(const VideoDevice* device) {
    for (const auto& [fd, open] : Devices()) {
        if (open.get() == device) {
            return true;
        }
    }
    return false;
}

int interposed::Close(int fd, PassOn<int> passOn) {
    const std::shared_ptr<VideoDevice> device = RemoveDevice(fd);
    if (device == nullptr) {
        return passOn();
    }
    {
        std::lock_guard<std::mutex> hold(DeviceLock());
        device->Logger().Line("fd %d closed", fd);
        // The device stays open while a copy of it does, as the kernel's file does.
        if (!StillOpen(device.get())) {
            device->Release();
        }
    }
    return passOn();  // each number is the program's to close, the original's as any copy's
}

// The new number is the same open device, as the kernel's file behind both numbers is.
int interposed::Dup(int oldFd, int newFd, PassOn<int> passOn) {
    if (newFd >= 0 && newFd != oldFd) {
        // dup2 and dup3 close what was at newFd first.
        if (const std::shared_ptr<VideoDevice> replaced = RemoveDevice(newFd)) {
            std::lock_guard<std::mutex> hold(DeviceLock());
            if (!StillOpen(replaced.get())) {
                replaced->Release();
            }
        }
    }
    const int copy = passOn();
    const std::shared_ptr<VideoDevice> device = FindDevice(oldFd);
    if (copy < 0 || device == nullptr || copy == oldFd) {
        return copy;
    }
    std::lock_guard<std::mutex> hold(DeviceLock());
    try {
        if (Devices().emplace(copy, device).second) {
            ++openDevices;
        }
    } catch (const std::bad_alloc&) {
    }
    device->Logger().Line("fd %d copied to fd %d", oldFd, copy);
    return copy;
}

int interposed::Stat(int dirFd, const char* path, int flags, NodeStat* node,
                     PassOnPath<int> passOn) {
    if (!IsNode(dirFd, path, flags)) {
        std::string local;
        return passOn(PassedPath(path, &local));
    }
    if (!NodePresent() && path[0] != '\0') {
        errno = ENOENT;
        return -1;
    }
    node->given = true;
    node->st = video_device::NodeStat(video_device::NodeFor(video_device::DevicePath()));
    return 0;
}

// Anyone may use the node, as a desktop's seat rules let its user.
int interposed::Access(int dirFd, const char* path, int /*mode*/, int flags,
                       PassOnPath<int> passOn) {
    if (!IsNode(dirFd, path, flags)) {
        std::string local;
        return passOn(PassedPath(path, &local));
    }
    if (!NodePresent()) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

ssize_t interposed::ReadLink(int dirFd, const char* path, char* /*buffer*/, std::size_t /*size*/,
                             PassOnPath<ssize_t> passOn) {
    if (!IsNode(dirFd, path, 0)) {
        std::string local;
        return passOn(PassedPath(path, &local));
    }
    errno = NodePresent() ? EINVAL : ENOENT;  // a node, not a link
    return -1;
}

char* interposed::RealPath(const char* path, char* resolved, PassOnPath<char*> passOn) {
    if (!IsDevicePath(path)) {
        std::string local;
        char* real = passOn(PassedPath(path, &local));
        video_device::ToSysPath(real);
        return real;
    }
    if (!NodePresent()) {
        errno = ENOENT;
        return nullptr;
    }
    if (resolved == nullptr) {
        return strdup(path);
    }
    std::snprintf(resolved, PATH_MAX, "%s", path);
    return resolved;
}

DIR* interposed::OpenDir(const char* path, PassOnPath<DIR*> passOn) {
    std::string local;
    return passOn(PassedPath(path, &local));
}

FILE* interposed::OpenFile(const char* path, const char* /*mode*/, PassOnPath<FILE*> passOn) {
    std::string local;
    return passOn(PassedPath(path, &local));
}

extern "C" {

EXPORTED void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
                    off_t offset) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<void*(void*, std::size_t, int, int, int, off_t)> next("mmap");
    return Mmap(address, length, protection, flags, fd, offset,
                [&] { return next(address, length, protection, flags, fd, offset); });
}

EXPORTED void* mmap64(void* address, std::size_t length, int protection, int flags, int fd,
                      off64_t offset) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<void*(void*, std::size_t, int, int, int, off64_t)> next("mmap64");
    return Mmap(address, length, protection, flags, fd, offset,
                [&] { return next(address, length, protection, flags, fd, offset); });
}

}  // extern "C"
