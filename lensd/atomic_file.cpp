/*
 * Writes and reads files whole. A write goes through temporary file, fsync, rename and directory
 * fsync, in that order, and a failure before the rename leaves the target untouched.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "unique_fd.h"

namespace {

bool Fail(std::string* error, const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error) {
    // Beside the target, so the rename stays within one file system. The name is fixed, so two
    // writers of one path must not overlap.
    const std::string temporary = path + ".new";
    {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd) {
            return Fail(error, "cannot write " + temporary);
        }
        std::size_t done = 0;
        // write may take only a part: after 4096 of 10000 bytes the next call starts at offset
        // 4096.
        while (done < contents.size()) {
            const ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return Fail(error, "cannot write " + temporary);
            }
            done += static_cast<std::size_t>(n);
        }
        // Must precede the rename, or a power cut could leave the final name on data that never
        // reached the disk.
        if (::fsync(fd.get()) != 0) {
            return Fail(error, "cannot flush " + temporary);
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return Fail(error, "cannot rename " + temporary + " to " + path);
    }
    // "a/b" gives "a", "b" gives "." and "/b" gives "/".
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Best effort, as the new contents are already in place.
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.get());
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string* contents, bool* missing) {
    std::ifstream file(path, std::ios::binary);
    *missing = false;
    if (!file) {
        *missing = errno == ENOENT;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    *contents = text.str();
    return !file.bad();
}
