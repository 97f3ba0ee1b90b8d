// Every spelling of the calls of wait_calls.h, each forwarding to the emulator's one body. Each
// turns its own timeout into nanoseconds for the body, and the body's back for the call.

#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "tools/libc_next/wait_calls.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <cstddef>

#include "tools/libc_next/libc_next.h"

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// Milliseconds for poll, rounded up so that a wait never ends early; -1 for none.
int ToMilliseconds(std::int64_t ns) {
    // Any negative wait becomes -1, poll's value for no timeout. It is handled first because the
    // rounding below would turn -1 into 0, a poll that returns at once.
    if (ns < 0) {
        return -1;
    }
    // Adding 999999 before the division rounds up: 1 ns gives 1 ms and 1500000 ns gives 2 ms,
    // while 0 stays 0, so a poll that must not block still does not.
    const std::int64_t ms = (ns + 999999) / 1000000;
    // A wait above INT32_MAX milliseconds, about 24.8 days, is held to that number; narrowed
    // without the check it could turn negative, which poll takes as no timeout.
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// unit is the number of nanoseconds in one step of the fraction: 1 for a timespec, 1000 for a
// timeval. A timeval of 2 s and 500000 us gives 2 * 1000000000 + 500000 * 1000 = 2500000000. Both
// parts are widened before they are multiplied, as such a product does not fit in 32 bits.
template <typename Seconds, typename Fraction>
std::int64_t FromTime(Seconds seconds, Fraction fraction, std::int64_t unit) {
    return static_cast<std::int64_t>(seconds) * kNsPerSecond +
           static_cast<std::int64_t>(fraction) * unit;
}

// Splits a count of nanoseconds that must not be negative; the callers pass 0 in place of a
// negative one. Time is a parameter so that one split fills both the machine's timespec and the
// 64-bit one of a 32-bit build.
template <typename Time>
Time ToTimespec(std::int64_t ns) {
    Time t{};
    t.tv_sec = ns / kNsPerSecond;
    t.tv_nsec = ns % kNsPerSecond;
    return t;
}

// Takes a count of zero or more, as ToTimespec does. The part below a microsecond is dropped, so
// 2500001999 ns gives 2 s and 500001 us; a wait that came from ValNs is a multiple of 1000 and
// comes back exact.
template <typename Time>
Time ToTimeval(std::int64_t ns) {
    Time t{};
    t.tv_sec = ns / kNsPerSecond;
    t.tv_usec = (ns % kNsPerSecond) / 1000;
    return t;
}

// A null pointer, the caller's way to ask for no timeout, becomes -1 and so stays distinct from a
// zero timespec, which becomes 0.
template <typename Time>
std::int64_t SpecNs(const Time* t) {
    return t == nullptr ? -1 : FromTime(t->tv_sec, t->tv_nsec, 1);
}

template <typename Time>
std::int64_t ValNs(const Time* t) {
    return t == nullptr ? -1 : FromTime(t->tv_sec, t->tv_usec, 1000);
}

}  // namespace

extern "C" {

EXPORTED int poll(pollfd* fds, nfds_t count, int timeout) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(pollfd*, nfds_t, int)> next("poll");
    // The timeout is widened to 64 bits before it is multiplied, since 5000 ms is already
    // 5000000000 ns, more than an int holds. The lambda refers to the arguments in this frame, so
    // it must not be called after Poll has returned.
    return interposed::Poll(fds, count, timeout < 0 ? -1 : std::int64_t{timeout} * 1000000,
                            [&](std::int64_t ns) { return next(fds, count, ToMilliseconds(ns)); });
}

// fdsLength is not shown to the body. It goes along with the wait that is passed on, where the C
// library's fortified poll compares it with count.
EXPORTED int __poll_chk(pollfd* fds, nfds_t count, int timeout, std::size_t fdsLength) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(pollfd*, nfds_t, int, std::size_t)> next("__poll_chk");
    return interposed::Poll(
        fds, count, timeout < 0 ? -1 : std::int64_t{timeout} * 1000000,
        [&](std::int64_t ns) { return next(fds, count, ToMilliseconds(ns), fdsLength); });
}

EXPORTED int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(pollfd*, nfds_t, const timespec*, const sigset_t*)> next(
        "ppoll");
    return interposed::Poll(fds, count, SpecNs(timeout), [&](std::int64_t ns) {
        // A negative wait is sent on as a null pointer and t then goes unused; the 0 only keeps a
        // negative count out of ToTimespec.
        const timespec t = ToTimespec<timespec>(ns < 0 ? 0 : ns);
        // The mask stays part of the passed-on call because ppoll swaps it in and waits as one
        // atomic step; set separately, a signal could arrive between the two.
        return next(fds, count, ns < 0 ? nullptr : &t, mask);
    });
}

EXPORTED int __ppoll_chk(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask,
                         std::size_t fdsLength) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(pollfd*, nfds_t, const timespec*, const sigset_t*,
                                     std::size_t)>
        next("__ppoll_chk");
    return interposed::Poll(fds, count, SpecNs(timeout), [&](std::int64_t ns) {
        const timespec t = ToTimespec<timespec>(ns < 0 ? 0 : ns);
        return next(fds, count, ns < 0 ? nullptr : &t, mask, fdsLength);
    });
}

EXPORTED int select(int count, fd_set* read, fd_set* write, fd_set* except, timeval* timeout) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, fd_set*, fd_set*, fd_set*, timeval*)> next("select");
    return interposed::Select(count, read, write, except, ValNs(timeout), [&](std::int64_t ns) {
        // Made anew for each attempt and not const, because select on Linux may write the time
        // left into the structure it is given.
        timeval t = ToTimeval<timeval>(ns < 0 ? 0 : ns);
        return next(count, read, write, except, ns < 0 ? nullptr : &t);
    });
}

EXPORTED int pselect(int count, fd_set* read, fd_set* write, fd_set* except,
                     const timespec* timeout, const sigset_t* mask) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, fd_set*, fd_set*, fd_set*, const timespec*,
                                     const sigset_t*)>
        next("pselect");
    return interposed::Select(count, read, write, except, SpecNs(timeout), [&](std::int64_t ns) {
        const timespec t = ToTimespec<timespec>(ns < 0 ? 0 : ns);
        return next(count, read, write, except, ns < 0 ? nullptr : &t, mask);
    });
}

#if defined(__TIMESIZE) && __TIMESIZE == 32
// The C library's 64-bit time structures of a 32-bit build (little-endian: the nanoseconds
// are followed by padding).
struct Timespec64 {
    std::int64_t tv_sec;
    std::int32_t tv_nsec;
    // Zero in what ToTimespec returns, which starts out value-initialised.
    std::int32_t padding;
};
struct Timeval64 {
    std::int64_t tv_sec;
    std::int64_t tv_usec;
};

EXPORTED int __ppoll64(pollfd* fds, nfds_t count, const Timespec64* timeout, const sigset_t* mask) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(pollfd*, nfds_t, const Timespec64*, const sigset_t*)> next(
        "__ppoll64");
    return interposed::Poll(fds, count, SpecNs(timeout), [&](std::int64_t ns) {
        const Timespec64 t = ToTimespec<Timespec64>(ns < 0 ? 0 : ns);
        return next(fds, count, ns < 0 ? nullptr : &t, mask);
    });
}

EXPORTED int __ppoll64_chk(pollfd* fds, nfds_t count, const Timespec64* timeout,
                           const sigset_t* mask, std::size_t fdsLength) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(pollfd*, nfds_t, const Timespec64*, const sigset_t*,
                                     std::size_t)>
        next("__ppoll64_chk");
    return interposed::Poll(fds, count, SpecNs(timeout), [&](std::int64_t ns) {
        const Timespec64 t = ToTimespec<Timespec64>(ns < 0 ? 0 : ns);
        return next(fds, count, ns < 0 ? nullptr : &t, mask, fdsLength);
    });
}

EXPORTED int __select64(int count, fd_set* read, fd_set* write, fd_set* except,
                        Timeval64* timeout) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, fd_set*, fd_set*, fd_set*, Timeval64*)> next(
        "__select64");
    return interposed::Select(count, read, write, except, ValNs(timeout), [&](std::int64_t ns) {
        Timeval64 t = ToTimeval<Timeval64>(ns < 0 ? 0 : ns);
        return next(count, read, write, except, ns < 0 ? nullptr : &t);
    });
}

// The body gets plain nanoseconds, as from pselect, so it needs to know neither the caller's width
// of time_t nor that a mask is set.
EXPORTED int __pselect64(int count, fd_set* read, fd_set* write, fd_set* except,
                         const Timespec64* timeout, const sigset_t* mask) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, fd_set*, fd_set*, fd_set*, const Timespec64*,
                                     const sigset_t*)>
        next("__pselect64");
    return interposed::Select(count, read, write, except, SpecNs(timeout), [&](std::int64_t ns) {
        const Timespec64 t = ToTimespec<Timespec64>(ns < 0 ? 0 : ns);
        return next(count, read, write, except, ns < 0 ? nullptr : &t, mask);
    });
}
#endif

}  // extern "C"
