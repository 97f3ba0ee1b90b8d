#ifndef VV_LIBC_NEXT_ENVIRONMENT_H
#define VV_LIBC_NEXT_ENVIRONMENT_H

// How both emulators read their settings from the environment: a word from a table, a count, a
// path. Nothing is taken from the heap (the bus reads them at every open), and a value that is
// not known is said once per process on standard error, then the default is used.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace libc_next {

template <typename Value>
struct Word {
    const char* word;
    Value value;
};

// Says on stderr, the first time for this variable, that its value is not known.
void ReportUnknown(const char* emulator, const char* variable, const char* value);

// Writes message to stderr the first time only.
void WarnOnce(std::atomic_flag& once, const char* message);

// The value of variable's word; the first word's where it is unset, empty or not known.
template <typename Value, std::size_t count>
Value ReadWord(const char* emulator, const char* variable, const Word<Value> (&words)[count]) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return words[0].value;
    }
    for (const Word<Value>& w : words) {
        if (std::strcmp(value, w.word) == 0) {
            return w.value;
        }
    }
    ReportUnknown(emulator, variable, value);
    return words[0].value;
}

// A decimal count; fallback where unset, empty or not a count.
std::uint32_t ReadCount(const char* emulator, const char* variable, std::uint32_t fallback);

// A path; null where unset or empty.
const char* ReadPath(const char* variable);

}  // namespace libc_next

#endif
