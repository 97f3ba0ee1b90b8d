#ifndef VV_LENSD_ATOMIC_FILE_H
#define VV_LENSD_ATOMIC_FILE_H

#include <string>

// Replaces a file's contents whole: a reader (or a restart after a power cut) finds the old
// contents or the new, never a part. Written to a temporary file beside it, flushed to the
// disk, and renamed over it; the directory is flushed too. False with *error saying why.
bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error);

// The file's contents; false when it cannot be read (*missing set when it does not exist).
bool ReadWholeFile(const std::string& path, std::string* contents, bool* missing);

#endif
