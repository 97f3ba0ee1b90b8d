#ifndef VV_LIBC_NEXT_INTERPOSED_CALLS_H
#define VV_LIBC_NEXT_INTERPOSED_CALLS_H

// The calls both emulators replace, in the one shape both replace them in. interposed_calls.cpp,
// compiled into each emulator, defines every spelling of them (64-bit, fortified, 64-bit time),
// each forwarding to one body below; each emulator defines the bodies. A body answers for its
// own device or calls passOn(), which makes the caller's very call on the next library.

// Everything else in an emulator stays hidden, so that it cannot clash with the program's names.
//
// A sanitizer build of an emulator is preloaded into programs built without the sanitizer, where
// another library's constructor may call in before the sanitizer's runtime has started (libselinux
// reads /proc/filesystems with fopen so): the spellings themselves stay uninstrumented and each
// starts the runtime first, which does nothing once it runs.
#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#define EXPORTED __attribute__((visibility("default"), no_sanitize("address")))
#define VV_SANITIZER_READY() __asan_init()
#else
#define EXPORTED __attribute__((visibility("default")))
#define VV_SANITIZER_READY() static_cast<void>(0)
#endif

namespace interposed {

// The caller's call with its arguments bound, as a lambda; a call that names a file takes the
// path as its one argument, so that a body may pass on another path than the caller's. Held by
// reference for the length of the call and copied nowhere, so passing it on costs no
// allocation; implicit, so that a spelling hands its lambda straight to the body.
template <typename Result, typename... Args>
class PassOn {
  public:
    template <typename Call>
    PassOn(const Call& call)
        : call_(&call), invoke_([](const void* c, Args... args) {
              return (*static_cast<const Call*>(c))(args...);
          }) {}
    Result operator()(Args... args) const { return invoke_(call_, args...); }

  private:
    const void* call_;
    Result (*invoke_)(const void*, Args...);
};

// A call on a path, passed on with the path to use.
template <typename Result>
using PassOnPath = PassOn<Result, const char*>;

// open, open64, openat, openat64 and their fortified forms.
int Open(const char* path, int flags, PassOnPath<int> passOn);

// ioctl, and __ioctl_time64 where a 32-bit build has a 64-bit time_t.
int Ioctl(int fd, unsigned long request, void* argument, PassOn<int> passOn);

int Close(int fd, PassOn<int> passOn);

}  // namespace interposed

#endif
