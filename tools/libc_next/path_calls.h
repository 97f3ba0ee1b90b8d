#ifndef VV_LIBC_NEXT_PATH_CALLS_H
#define VV_LIBC_NEXT_PATH_CALLS_H

// The calls a program makes about a device node rather than on it: stat and access in every
// spelling, readlink, realpath, and the C library's own openers (fopen, opendir) whose inner
// open an interposed open never sees. path_calls.cpp, compiled into an emulator that plays a
// node, defines the spellings; the emulator defines the bodies. A body answers for its node,
// or passes the call on with the path to use (the caller's, or where the emulator keeps what
// it plays under that path).

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

#include "tools/libc_next/interposed_calls.h"

namespace interposed {

// What a body says of a node it plays; each spelling copies it into its own struct.
struct NodeStat {
    bool given = false;  // false: the call was passed on and filled the caller's struct
    struct statx st {};
};

// stat, lstat, fstat, fstatat, statx, __xstat and kin, 64-bit and 64-bit-time: a path, or with
// AT_EMPTY_PATH in flags the descriptor dirFd itself.
int Stat(int dirFd, const char* path, int flags, NodeStat* node, PassOnPath<int> passOn);

// access, faccessat, euidaccess.
int Access(int dirFd, const char* path, int mode, int flags, PassOnPath<int> passOn);

// readlink, readlinkat.
ssize_t ReadLink(int dirFd, const char* path, char* buffer, std::size_t size,
                 PassOnPath<ssize_t> passOn);

// realpath and canonicalize_file_name; resolved is the caller's PATH_MAX buffer or null.
char* RealPath(const char* path, char* resolved, PassOnPath<char*> passOn);

// opendir.
DIR* OpenDir(const char* path, PassOnPath<DIR*> passOn);

// fopen, fopen64.
FILE* OpenFile(const char* path, const char* mode, PassOnPath<FILE*> passOn);

}  // namespace interposed

#endif
