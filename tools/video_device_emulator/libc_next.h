#ifndef VV_VIDEO_DEVICE_EMULATOR_LIBC_NEXT_H
#define VV_VIDEO_DEVICE_EMULATOR_LIBC_NEXT_H

// The versions of the replaced calls that come after this library: another preloaded
// emulator's, a sanitizer runtime's or the C library's. Everything that is not the emulated
// device goes there, and so do the emulator's own descriptors and mappings, so that the
// emulator never re-enters itself.

#include <dlfcn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace libc_next {

// Looks a symbol up past this library; null where the C library has no such entry.
template <typename Function>
Function Find(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int Open(const char* path, int flags, mode_t mode);
int Close(int fd);
void* Mmap(void* address, std::size_t length, int protection, int flags, int fd,
           std::int64_t offset);

}  // namespace libc_next

#endif
