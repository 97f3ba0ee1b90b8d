/*
 * Each wrapper finds its function on the first call, keeps the pointer in a local static and
 * forwards to it.
 */
#include "libc_next.h"

namespace libc_next {

int Open(const char* path, int flags, mode_t mode) {
    // open64 is variadic, so the pointer's type must be too.
    static const auto next = Find<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

int Close(int fd) {
    static const auto next = Find<int (*)(int)>("close");
    return next(fd);
}

void* Mmap(void* address, std::size_t length, int protection, int flags, int fd,
           std::int64_t offset) {
    static const auto next =
        Find<void* (*)(void*, std::size_t, int, int, int, std::int64_t)>("mmap64");
    return next(address, length, protection, flags, fd, offset);
}

}  // namespace libc_next
