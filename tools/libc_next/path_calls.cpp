// Every spelling of the calls of path_calls.h, each forwarding to the emulator's one body.

// The entry points are defined under their plain names, which these settings would rename
// (64-bit offsets and time on 32-bit machines) or wrap (fortification).
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "tools/libc_next/path_calls.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "tools/libc_next/libc_next.h"

namespace {

// A statx time into one spelling's timespec, whatever the width of its seconds.
template <typename Timespec>
void SetTime(const struct statx_timestamp& t, Timespec* time) {
    // The casts follow the field types of the target, so one template serves structs with 32-bit
    // and with 64-bit seconds.
    time->tv_sec = static_cast<decltype(time->tv_sec)>(t.tv_sec);
    time->tv_nsec = static_cast<decltype(time->tv_nsec)>(t.tv_nsec);
}

// Copies a body's answer into one spelling's struct: stat, stat64 or the 64-bit-time one.
template <typename Stat>
void Fill(const struct statx& x, Stat* st) {
    // Clears padding and the fields that are not set below, which differ between the structs, so
    // that the caller never reads leftover memory as part of the answer.
    std::memset(st, 0, sizeof *st);
    // statx reports major and minor apart while the stat structs hold one number: major 89 and
    // minor 1 become 0x5901.
    st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st->st_ino = x.stx_ino;
    st->st_mode = x.stx_mode;
    st->st_nlink = x.stx_nlink;
    st->st_uid = x.stx_uid;
    st->st_gid = x.stx_gid;
    st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    // statx sizes are unsigned 64-bit values; the cast takes them to the field's own type, which
    // is 32 bits wide in plain struct stat on many 32-bit machines now that _FILE_OFFSET_BITS is
    // undefined.
    st->st_size = static_cast<decltype(st->st_size)>(x.stx_size);
    st->st_blksize = x.stx_blksize;
    st->st_blocks = static_cast<decltype(st->st_blocks)>(x.stx_blocks);
    SetTime(x.stx_atime, &st->st_atim);
    SetTime(x.stx_mtime, &st->st_mtim);
    SetTime(x.stx_ctime, &st->st_ctim);
}

// Being no template, this overload wins over the one above when the caller's struct is itself a
// statx. The answer then needs no conversion and is copied whole, stx_mask included.
void Fill(const struct statx& x, struct statx* st) { *st = x; }

// One stat call: the body, then the answer copied where the body gave one.
template <typename Stat, typename Next>
int StatCall(int dirFd, const char* path, int flags, Stat* st, const Next& next) {
    // There are two ways to an answer. A body that passes the call on lets next write straight
    // into the caller's struct, which the lambda has bound; a body that answers itself fills node
    // instead.
    interposed::NodeStat node;
    const int result = interposed::Stat(dirFd, path, flags, &node, next);
    // Both conditions matter: copying a node that was not given would overwrite what the next
    // library wrote to st, and after a failure the caller's struct is left alone.
    if (node.given && result == 0) {
        Fill(node.st, st);
    }
    return result;
}

// Handed to the body in place of a path by the descriptor spellings, together with AT_EMPTY_PATH.
// Their lambdas ignore the path argument, so it does not reach the next library.
constexpr const char kEmpty[] = "";

}  // namespace

extern "C" {

// ---- stat: by path, by link, by descriptor, at a directory ----

#define STAT_BY_PATH(name, Struct, flags)                                                       \
    EXPORTED int name(const char* path, Struct* st) __THROW {                                   \
        VV_SANITIZER_READY();                                                                   \
        static const libc_next::Call<int(const char*, Struct*)> next(#name);                    \
        return StatCall(AT_FDCWD, path, flags, st, [&](const char* p) { return next(p, st); }); \
    }
// The descriptor travels in the dirFd position, with AT_EMPTY_PATH saying that it is itself the
// object asked about. fstat(5, st) thus reaches the body as descriptor 5 with that flag, and goes
// on, if passed on, as next(5, st).
#define STAT_BY_FD(name, Struct)                                                                   \
    EXPORTED int name(int fd, Struct* st) __THROW {                                                \
        VV_SANITIZER_READY();                                                                      \
        static const libc_next::Call<int(int, Struct*)> next(#name);                               \
        return StatCall(fd, kEmpty, AT_EMPTY_PATH, st, [&](const char*) { return next(fd, st); }); \
    }
// The lambda binds the caller's dirFd, so a relative path that a body passes on is still resolved
// against the caller's directory; an absolute one ignores it. Here flags are the caller's own and
// go both to the body and to the next library.
#define STAT_AT(name, Struct)                                                          \
    EXPORTED int name(int dirFd, const char* path, Struct* st, int flags) __THROW {    \
        VV_SANITIZER_READY();                                                          \
        static const libc_next::Call<int(int, const char*, Struct*, int)> next(#name); \
        return StatCall(dirFd, path, flags, st,                                        \
                        [&](const char* p) { return next(dirFd, p, st, flags); });     \
    }
// The versioned spellings that programs built against glibc before 2.33 call.
#define XSTAT_BY_PATH(name, Struct, flags)                                        \
    EXPORTED int name(int version, const char* path, Struct* st) __THROW {        \
        VV_SANITIZER_READY();                                                     \
        static const libc_next::Call<int(int, const char*, Struct*)> next(#name); \
        return StatCall(AT_FDCWD, path, flags, st,                                \
                        [&](const char* p) { return next(version, p, st); });     \
    }
// version is bound for the next library only and the body never sees it. An answer given by the
// body is laid out as Struct, whatever version says.
#define XSTAT_BY_FD(name, Struct)                                            \
    EXPORTED int name(int version, int fd, Struct* st) __THROW {             \
        VV_SANITIZER_READY();                                                \
        static const libc_next::Call<int(int, int, Struct*)> next(#name);    \
        return StatCall(fd, kEmpty, AT_EMPTY_PATH, st,                       \
                        [&](const char*) { return next(version, fd, st); }); \
    }
// Parameter order is part of the binary interface: version comes first and flags last, after the
// struct, unlike the order in which StatCall takes them.
#define XSTAT_AT(name, Struct)                                                                   \
    EXPORTED int name(int version, int dirFd, const char* path, Struct* st, int flags) __THROW { \
        VV_SANITIZER_READY();                                                                    \
        static const libc_next::Call<int(int, int, const char*, Struct*, int)> next(#name);      \
        return StatCall(dirFd, path, flags, st,                                                  \
                        [&](const char* p) { return next(version, dirFd, p, st, flags); });      \
    }

// Each line defines one exported function, and #name makes the symbol looked up the same as the
// one defined, so a call goes on under the spelling it came in by. The link spellings differ for
// the body only in AT_SYMLINK_NOFOLLOW; the next library's lstat needs no flag, since not
// following is what that call means.
STAT_BY_PATH(stat, struct stat, 0)
STAT_BY_PATH(stat64, struct stat64, 0)
STAT_BY_PATH(lstat, struct stat, AT_SYMLINK_NOFOLLOW)
STAT_BY_PATH(lstat64, struct stat64, AT_SYMLINK_NOFOLLOW)
STAT_BY_FD(fstat, struct stat)
STAT_BY_FD(fstat64, struct stat64)
STAT_AT(fstatat, struct stat)
STAT_AT(fstatat64, struct stat64)
XSTAT_BY_PATH(__xstat, struct stat, 0)
XSTAT_BY_PATH(__xstat64, struct stat64, 0)
XSTAT_BY_PATH(__lxstat, struct stat, AT_SYMLINK_NOFOLLOW)
XSTAT_BY_PATH(__lxstat64, struct stat64, AT_SYMLINK_NOFOLLOW)
XSTAT_BY_FD(__fxstat, struct stat)
XSTAT_BY_FD(__fxstat64, struct stat64)
XSTAT_AT(__fxstatat, struct stat)
XSTAT_AT(__fxstatat64, struct stat64)

EXPORTED int statx(int dirFd, const char* path, int flags, unsigned mask,
                   struct statx* st) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, const char*, int, unsigned, struct statx*)> next("statx");
    // mask is bound for the next library only. The body is not told which fields were asked for,
    // and what it gives is copied without regard to mask.
    return StatCall(dirFd, path, flags, st,
                    [&](const char* p) { return next(dirFd, p, flags, mask, st); });
}

// ---- access ----

EXPORTED int access(const char* path, int mode) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(const char*, int)> next("access");
    // Flags of 0 stand for the plain access test, which uses the real user and group IDs rather
    // than the effective ones.
    return interposed::Access(AT_FDCWD, path, mode, 0,
                              [&](const char* p) { return next(p, mode); });
}

EXPORTED int euidaccess(const char* path, int mode) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(const char*, int)> next("euidaccess");
    // AT_EACCESS tells the body to judge by the effective IDs. The next call has no flags
    // parameter, because its name already says so.
    return interposed::Access(AT_FDCWD, path, mode, AT_EACCESS,
                              [&](const char* p) { return next(p, mode); });
}

EXPORTED int eaccess(const char* path, int mode) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(const char*, int)> next("eaccess");
    // The same test as euidaccess under its other name; it keeps its own lookup so that the call
    // goes on by the name the program used.
    return interposed::Access(AT_FDCWD, path, mode, AT_EACCESS,
                              [&](const char* p) { return next(p, mode); });
}

EXPORTED int faccessat(int dirFd, const char* path, int mode, int flags) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, const char*, int, int)> next("faccessat");
    // flags may hold AT_EACCESS or AT_SYMLINK_NOFOLLOW from the caller, so they go on unchanged
    // along with dirFd.
    return interposed::Access(dirFd, path, mode, flags,
                              [&](const char* p) { return next(dirFd, p, mode, flags); });
}

// ---- links and names ----

EXPORTED ssize_t readlink(const char* path, char* buffer, std::size_t size) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<ssize_t(const char*, char*, std::size_t)> next("readlink");
    // The result is a byte count, not a string length to rely on: readlink adds no terminating NUL
    // and cuts the target at size.
    return interposed::ReadLink(AT_FDCWD, path, buffer, size,
                                [&](const char* p) { return next(p, buffer, size); });
}

EXPORTED ssize_t readlinkat(int dirFd, const char* path, char* buffer, std::size_t size) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<ssize_t(int, const char*, char*, std::size_t)> next("readlinkat");
    return interposed::ReadLink(dirFd, path, buffer, size,
                                [&](const char* p) { return next(dirFd, p, buffer, size); });
}

EXPORTED char* realpath(const char* path, char* resolved) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<char*(const char*, char*)> next("realpath");
    // resolved may be null, which asks the C library to allocate the result for the caller to
    // free. It goes to the body as it came, so the body sees which form was used.
    return interposed::RealPath(path, resolved, [&](const char* p) { return next(p, resolved); });
}

EXPORTED char* __realpath_chk(const char* path, char* resolved,
                              std::size_t resolvedLength) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<char*(const char*, char*, std::size_t)> next("__realpath_chk");
    // Goes on as __realpath_chk, not as realpath, because only this spelling carries
    // resolvedLength to the next library's own length check.
    return interposed::RealPath(path, resolved,
                                [&](const char* p) { return next(p, resolved, resolvedLength); });
}

EXPORTED char* canonicalize_file_name(const char* path) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<char*(const char*)> next("canonicalize_file_name");
    // By definition the same as realpath with a null buffer, so the same body serves it and the
    // caller owns the returned string.
    return interposed::RealPath(path, nullptr, [&](const char* p) { return next(p); });
}

// ---- the C library's own openers ----

EXPORTED DIR* opendir(const char* path) {
    VV_SANITIZER_READY();
    static const libc_next::Call<DIR*(const char*)> next("opendir");
    // The C library opens the directory by an internal call that does not come back through the
    // exported open, so the path has to be caught here.
    return interposed::OpenDir(path, [&](const char* p) { return next(p); });
}

EXPORTED FILE* fopen(const char* path, const char* mode) {
    VV_SANITIZER_READY();
    static const libc_next::Call<FILE*(const char*, const char*)> next("fopen");
    // As with opendir, the file is opened inside the C library, out of reach of the replaced open.
    // mode goes both to the body and to the next call.
    return interposed::OpenFile(path, mode, [&](const char* p) { return next(p, mode); });
}

EXPORTED FILE* fopen64(const char* path, const char* mode) {
    VV_SANITIZER_READY();
    static const libc_next::Call<FILE*(const char*, const char*)> next("fopen64");
    // Passed on as fopen64 to keep large-file support on 32-bit machines; the body is not told
    // which of the two spellings was called.
    return interposed::OpenFile(path, mode, [&](const char* p) { return next(p, mode); });
}

// ---- 64-bit time on 32-bit machines: the struct is the 64-bit-time stat, laid out as the
// program's own headers lay out struct stat with _TIME_BITS=64 ----
#if defined(__TIMESIZE) && __TIMESIZE == 32
struct Stat64Time64 {
    // The order and width of these fields are a binary interface: the calling program allocates
    // the struct from its own headers, so a moved or resized field would put values at the wrong
    // offsets. The names match struct stat because Fill reaches the fields by name.
    __dev_t st_dev;
    __ino64_t st_ino;
    __mode_t st_mode;
    __nlink_t st_nlink;
    __uid_t st_uid;
    __gid_t st_gid;
    __dev_t st_rdev;
    __off64_t st_size;
    __blksize_t st_blksize;
    __blkcnt64_t st_blocks;
    struct {
        __time64_t tv_sec;
        // Wider than the 32-bit count the program reads, to cover the padding beside it as well.
        // Nanoseconds stay below 1000000000, so the value sits in the low half and the padding
        // becomes zero in either byte order.
        __int64_t tv_nsec;
    } st_atim, st_mtim, st_ctim;
};
// The same macros serve here, as Fill and SetTime are templates that take their widths from the
// struct, the unnamed time type included.
STAT_BY_PATH(__stat64_time64, Stat64Time64, 0)
STAT_BY_PATH(__lstat64_time64, Stat64Time64, AT_SYMLINK_NOFOLLOW)
STAT_BY_FD(__fstat64_time64, Stat64Time64)
STAT_AT(__fstatat64_time64, Stat64Time64)
#endif

}  // extern "C"
