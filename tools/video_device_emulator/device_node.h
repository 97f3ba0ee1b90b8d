#ifndef VV_VIDEO_DEVICE_EMULATOR_DEVICE_NODE_H
#define VV_VIDEO_DEVICE_EMULATOR_DEVICE_NODE_H

// The emulated camera as the file system shows it: a character device node with a video
// node's major and minor, and its entries under /sys (/sys/dev/char/81:N,
// /sys/class/video4linux/videoN and the device they lead to) as a UVC-like driver's would be,
// so that a program's stat, sysfs and udev look-ups agree with what QUERYCAP says.
//
// The sysfs entries are real files and links in a folder of ours, written once; a call on a
// path under one of those /sys prefixes is passed on with the path in that folder, and a path
// that comes back out of it (realpath) is told under /sys again.

#include <sys/stat.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace video_device {

constexpr unsigned kVideoMajor = 81;
constexpr char kCardName[] = "Emulated camera";  // as QUERYCAP and sysfs name it

// Where the emulated node is and what it is called, from the device path setting.
struct Node {
    std::string path;     // /dev/videoN
    unsigned minor = 0;   // N
    std::string name;     // videoN
    std::string busInfo;  // as QUERYCAP and sysfs give it
};

Node NodeFor(const std::string& devicePath);

// The node's stat answer: a character device, read and write for everyone.
struct statx NodeStat(const Node& node);

// The path in our folder that plays a /sys path of the node's, written into local; the path
// itself where it is not one (or the folder cannot be made, reported once on stderr).
const char* SysfsPath(const Node& node, const char* path, std::string* local);

// Turns a path inside our folder, as realpath returns it, back into the /sys path it plays.
// Works in place: the /sys path is never longer.
void ToSysPath(char* path);

// Held while the node's sysfs tree is written; taken after the device lock where both are.
std::mutex& TreeLock();

}  // namespace video_device

#endif
