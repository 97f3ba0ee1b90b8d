#ifndef VV_LIBC_NEXT_H
#define VV_LIBC_NEXT_H

// The versions of the replaced calls that come after the calling library: another preloaded
// emulator's, a sanitizer runtime's or the C library's. Everything that is not an emulated
// device goes there, and so do the emulators' own descriptors and mappings, so that an emulator
// never re-enters itself or another one. The one way the emulators find those calls.

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace libc_next {

// A call resolved on first use rather than in a constructor (other libraries' constructors may
// call it before ours have run), for a plain or a C variadic signature such as
// int(const char*, int, ...). Where the C library lacks it, the call fails with ENOSYS as an
// unknown system call would. Constant-initialized, so a function-local static of it needs no
// guard: `static const libc_next::Call<int(int)> next("close");`.
template <typename Signature>
class Call {
  public:
    explicit constexpr Call(const char* name) : name_(name) {}

    template <typename... Args>
    auto operator()(Args... args) const {
        Signature* next = reinterpret_cast<Signature*>(next_.load(std::memory_order_acquire));
        if (next == nullptr) {
            next = reinterpret_cast<Signature*>(dlsym(RTLD_NEXT, name_));
            next_.store(reinterpret_cast<void*>(next), std::memory_order_release);
        }
        using Result = decltype(next(args...));
        if (next == nullptr) {
            errno = ENOSYS;
            if constexpr (std::is_pointer_v<Result>) {
                return static_cast<Result>(MAP_FAILED);  // mmap is the one pointer call forwarded
            } else {
                return static_cast<Result>(-1);
            }
        }
        return next(args...);
    }

  private:
    const char* name_;
    mutable std::atomic<void*> next_{nullptr};
};

// The emulators' own files, descriptors and mappings.
int Open(const char* path, int flags, mode_t mode);
int OpenAt(int dirFd, const char* path, int flags, mode_t mode);
int Close(int fd);
ssize_t Write(int fd, const void* buffer, std::size_t count);
int FStat(int fd, struct stat* st);
void* Mmap(void* address, std::size_t length, int protection, int flags, int fd,
           std::int64_t offset);

}  // namespace libc_next

#endif
