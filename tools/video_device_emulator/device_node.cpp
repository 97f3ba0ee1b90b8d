/*
 * Gives an emulated video node its identity: name, numbers, stat result and a small copy of its
 * sysfs entries on disk. NodeFor derives the node from its device path, and the other functions
 * work from that. SysfsPath turns a /sys path about the node into one in the local tree, which
 * TreeFor writes under TreeLock when it is first needed, and ToSysPath turns a local path back.
 * Both directions take the tree's root from Folder, once per process at their first use, so they
 * depend on it giving the same answer.
 */
#include "tools/video_device_emulator/device_node.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "tools/libc_next/libc_next.h"

namespace video_device {

// Built at the first call, so it works even for a call made before other static objects are set
// up. It is not recursive: a thread that holds it must not call SysfsPath with one of the node's
// sysfs paths, which takes it again through TreeFor.
std::mutex& TreeLock() {
    static std::mutex lock;
    return lock;
}

namespace {

constexpr char kDriverName[] = "video_emulator";
constexpr char kSys[] = "/sys";

std::string Folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset; otherwise the tree would be placed at the root of the
    // file system.
    if (runtime != nullptr && runtime[0] != '\0') {
        return std::string(runtime) + "/vezevizevovar/sysfs";
    }
    // The user id keeps the trees of different users apart in the shared /tmp.
    return "/tmp/vezevizevovar-sysfs-" + std::to_string(geteuid());
}

// The platform device behind node N, as /sys/devices/platform names it.
std::string PlatformDevice(const Node& node) {
    return std::string(kDriverName) + "." + std::to_string(node.minor);
}

void MakeFolders(const std::string& path) {
    // Starts at 1 to step over the leading slash: for /a/b/c the loop makes /a and /a/b, and the
    // call after it makes /a/b/c. Results are ignored because a folder that exists is no error,
    // and one that could not be made shows when WriteFile fails to open a file in it.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

// Written under a name of its own and renamed into place, so that a reader never meets half
// a file when two processes write the same one.
bool WriteFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new." + std::to_string(getpid());
    const int fd =
        libc_next::Open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure, so an incomplete file is not renamed into place.
    const bool written =
        libc_next::Write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    libc_next::Close(fd);
    return written && rename(temporary.c_str(), path.c_str()) == 0;
}

bool Link(const std::string& target, const std::string& path) {
    // A link that already exists is a success, since another process or an earlier run may have
    // made it.
    return symlink(target.c_str(), path.c_str()) == 0 || errno == EEXIST;
}

// The node's entries, laid out as a platform camera's are under /sys.
bool WriteTree(const std::string& root, const Node& node) {
    const std::string platform = PlatformDevice(node);
    const std::string device = root + "/devices/platform/" + platform;
    const std::string video = device + "/video4linux/" + node.name;
    const std::string dev = std::to_string(kVideoMajor) + ":" + std::to_string(node.minor);
    // Folders come first, because neither the files nor the links create their parents.
    MakeFolders(video);
    MakeFolders(root + "/class/video4linux");
    MakeFolders(root + "/dev/char");
    MakeFolders(root + "/bus/platform/drivers/" + kDriverName);
    // Stops at the first entry that fails. The link targets are relative and count from the folder
    // that holds the link, so the tree works under any root: for device, three steps up from
    // devices/platform/video_emulator.0/video4linux/video0 lead to devices/platform, where the
    // platform device is named.
    return WriteFile(video + "/name", std::string(kCardName) + "\n") &&
           WriteFile(video + "/dev", dev + "\n") && WriteFile(video + "/index", "0\n") &&
           WriteFile(video + "/uevent", "MAJOR=" + std::to_string(kVideoMajor) +
                                            "\nMINOR=" + std::to_string(node.minor) +
                                            "\nDEVNAME=" + node.name + "\n") &&
           Link("../../../../../class/video4linux", video + "/subsystem") &&
           Link("../../../" + platform, video + "/device") &&
           WriteFile(device + "/uevent", std::string("DRIVER=") + kDriverName +
                                             "\nMODALIAS=platform:" + kDriverName + "\n") &&
           WriteFile(device + "/modalias", std::string("platform:") + kDriverName + "\n") &&
           Link("../../../bus/platform/drivers/" + std::string(kDriverName), device + "/driver") &&
           Link("../../../bus/platform", device + "/subsystem") &&
           Link("../../devices/platform/" + platform + "/video4linux/" + node.name,
                root + "/class/video4linux/" + node.name) &&
           Link("../../devices/platform/" + platform + "/video4linux/" + node.name,
                root + "/dev/char/" + dev);
}

// The folder with node's tree in it, written on first need in each process; empty where it
// cannot be written.
const std::string& TreeFor(const Node& node) {
    std::mutex& lock = TreeLock();
    // Never destroyed: the program's exit handlers and threads may still call in after this
    // library's statics would be gone.
    static const std::string& root = *new std::string(Folder());
    static const std::string& none = *new std::string;
    static auto& written = *new std::set<unsigned>;
    // Held while the tree is written, so a second thread waits and then finds it complete.
    std::lock_guard<std::mutex> hold(lock);
    if (written.count(node.minor) == 0) {
        // A failure is not recorded in written, so the next call tries again; only the warning is
        // limited to one per process.
        if (!WriteTree(root, node)) {
            static std::atomic_flag warned = ATOMIC_FLAG_INIT;
            if (!warned.test_and_set()) {
                const std::string line =
                    " video device emulator: cannot write the device's sysfs entries in " + root +
                    "\n";
                libc_next::Write(STDERR_FILENO, line.data(), line.size());
            }
            return none;
        }
        written.insert(node.minor);
    }
    return root;
}

// Whether path is prefix or lies under it.
bool Under(const char* path, const std::string& prefix) {
    // An equal start is not enough: with the prefix ending in video1, a path to video10 would
    // match too, so the next character must be the end or a slash. Reading it stays in bounds, as
    // the comparison has shown that path is at least as long as the prefix.
    return std::strncmp(path, prefix.c_str(), prefix.size()) == 0 &&
           (path[prefix.size()] == '\0' || path[prefix.size()] == '/');
}

// Taken once, at the first call, so that repeated stats of a node report unchanged times.
timespec StartTime() {
    static const timespec start = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }();
    return start;
}

}  // namespace

Node NodeFor(const std::string& devicePath) {
    Node node;
    node.path = devicePath;
    const std::size_t slash = devicePath.rfind('/');
    node.name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
    // The first run of digits in the name is the minor number: /dev/video12 gives the name video12
    // and minor 12, and a name without digits gets 0.
    const std::size_t digits = node.name.find_first_of("0123456789");
    node.minor = digits == std::string::npos
                     ? 0
                     : static_cast<unsigned>(std::strtoul(node.name.c_str() + digits, nullptr, 10));
    // Must follow the minor number, which PlatformDevice puts into the text, as in
    // platform:video_emulator.12.
    node.busInfo = "platform:" + PlatformDevice(node);
    return node;
}

struct statx NodeStat(const Node& node) {
    struct statx st {};
    st.stx_mask = STATX_BASIC_STATS;
    st.stx_mode = S_IFCHR | 0666;
    st.stx_nlink = 1;
    st.stx_ino = 1000 + node.minor;
    st.stx_blksize = 4096;
    // The same pair as in the tree's dev file and its dev/char link, so a program can go from the
    // stat result to the sysfs entry.
    st.stx_rdev_major = kVideoMajor;
    st.stx_rdev_minor = node.minor;
    st.stx_dev_major = 0;  // devtmpfs
    st.stx_dev_minor = 5;
    const timespec start = StartTime();
    st.stx_atime = st.stx_mtime = st.stx_ctime =
        st.stx_btime = {start.tv_sec, static_cast<std::uint32_t>(start.tv_nsec), 0};
    return st;
}

const char* SysfsPath(const Node& node, const char* path, std::string* local) {
    // The slash after sys is part of the test, so /sys alone and names such as /system come back
    // as the caller's own pointer.
    if (path == nullptr || std::strncmp(path, "/sys/", 5) != 0) {
        return path;
    }
    const std::string dev = std::to_string(kVideoMajor) + ":" + std::to_string(node.minor);
    const std::string prefixes[] = {
        std::string(kSys) + "/dev/char/" + dev,
        std::string(kSys) + "/class/video4linux/" + node.name,
        std::string(kSys) + "/devices/platform/" + PlatformDevice(node),
        std::string(kSys) + "/bus/platform/drivers/" + kDriverName,
    };
    for (const std::string& prefix : prefixes) {
        if (Under(path, prefix)) {
            const std::string& root = TreeFor(node);
            if (root.empty()) {
                // Without a tree the call goes on with the path as given, to whatever the real
                // /sys holds there.
                return path;
            }
            *local = root + (path + std::strlen(kSys));
            // Points into *local, so it holds only while the caller keeps that string unchanged.
            // /sys/class/video4linux/video0/name has become the root followed by
            // /class/video4linux/video0/name.
            return local->c_str();
        }
    }
    return path;
}

// Rewrites the buffer in place and needs no extra room, because any root Folder returns is longer
// than /sys. Null, or a path outside the tree, is left alone.
void ToSysPath(char* path) {
    static const std::string& root = *new std::string(Folder());  // never destroyed, as above
    if (path != nullptr && Under(path, root)) {
        const std::size_t rest = std::strlen(path + root.size());
        std::memmove(path, kSys, sizeof kSys - 1);
        // Source and destination may overlap, which memmove allows, and the extra byte carries the
        // terminating zero along.
        std::memmove(path + sizeof kSys - 1, path + root.size(), rest + 1);
    }
}

}  // namespace video_device
