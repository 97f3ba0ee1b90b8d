/*
 * Forwards each call with its arguments unchanged to the library after this one, through a
 * function-local Call that looks the symbol up on first use and reuses the pointer from then on.
 */
#include "tools/libc_next/libc_next.h"

namespace libc_next {

int Open(const char* path, int flags, mode_t mode) {
    static const Call<int(const char*, int, ...)> next("open64");
    return next(path, flags, mode);
}

int OpenAt(int dirFd, const char* path, int flags, mode_t mode) {
    static const Call<int(int, const char*, int, ...)> next("openat64");
    return next(dirFd, path, flags, mode);
}

int Close(int fd) {
    static const Call<int(int)> next("close");
    return next(fd);
}

ssize_t Write(int fd, const void* buffer, std::size_t count) {
    static const Call<ssize_t(int, const void*, std::size_t)> next("write");
    return next(fd, buffer, count);
}

int FStat(int fd, struct stat* st) {
    static const Call<int(int, struct stat*)> next("fstat");
    return next(fd, st);
}

void* Mmap(void* address, std::size_t length, int protection, int flags, int fd,
           std::int64_t offset) {
    // The 64-bit spelling matches the std::int64_t in the signature on 32-bit machines too, where
    // plain mmap takes a 32-bit offset.
    static const Call<void*(void*, std::size_t, int, int, int, std::int64_t)> next("mmap64");
    return next(address, length, protection, flags, fd, offset);
}

}  // namespace libc_next
