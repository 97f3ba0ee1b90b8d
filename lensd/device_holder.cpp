/*
 * Finds the process that has a device open by walking the numeric entries of /proc and, for each,
 * its open descriptors, stopping at the first match.
 */
#include "device_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// The empty name is ruled out separately because all_of is true for an empty range.
bool AllDigits(const char* name) {
    return *name != '\0' && std::all_of(name, name + std::strlen(name),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// If the process ends in the meantime the file cannot be read and the name is empty, giving "1234
// ()".
std::string CommandOf(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string command;
    std::getline(comm, command);
    return command;
}

// Whether one of the process's descriptors leads to the device.
bool Holds(const std::string& pid, const std::string& device, const struct stat& node, bool isNode) {
    const std::string fds = "/proc/" + pid + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fds.c_str()), ::closedir);
    if (!dir) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!AllDigits(entry->d_name)) {
            continue;
        }
        const std::string link = fds + "/" + entry->d_name;
        struct stat target {};
        // stat follows the descriptor's link, so comparing device numbers finds the holder even if
        // it opened the device under another path.
        if (isNode && ::stat(link.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
            target.st_rdev == node.st_rdev) {
            return true;
        }
        char name[4096];
        // readlink does not terminate the string, so its length is needed. This comparison by name
        // is the only one left when the path is not a character device.
        const ssize_t length = ::readlink(link.c_str(), name, sizeof name - 1);
        if (length > 0 && device == std::string(name, static_cast<std::size_t>(length))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string DeviceHolder(const std::string& device) {
    struct stat node {};
    const bool isNode = ::stat(device.c_str(), &node) == 0 && S_ISCHR(node.st_mode);
    // This process is skipped, so it cannot name itself as the holder.
    const std::string self = std::to_string(::getpid());
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        return "";
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string pid = entry->d_name;
        if (AllDigits(entry->d_name) && pid != self && Holds(pid, device, node, isNode)) {
            return pid + " (" + CommandOf(pid) + ")";
        }
    }
    return "";
}
