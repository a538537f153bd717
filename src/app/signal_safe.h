#pragma once

// Small helpers for code that runs inside a fatal-signal handler: raw system calls (which
// also keep sanitizer interceptors from inspecting a crashed stack) and text helpers that
// never allocate. Shared by the crash handler and the minidump writer.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace lumat::app::signal_safe {

// The longest path the crash handler keeps, with its terminator.
inline constexpr size_t kPathCapacity = 4096;

inline long SysOpen(const char* path, int flags, int mode) {
    return syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}
inline long SysClose(int fd) {
    return syscall(SYS_close, fd);
}
inline long SysRead(int fd, void* buffer, size_t bytes) {
    return syscall(SYS_read, fd, buffer, bytes);
}
inline long SysPwrite(int fd, const void* data, size_t bytes, uint64_t offset) {
    return syscall(SYS_pwrite64, fd, data, bytes, offset);
}
inline long SysMkdir(const char* path, int mode) {
    return syscall(SYS_mkdirat, AT_FDCWD, path, mode);
}
inline pid_t SysGettid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

inline size_t CStringLength(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

inline void CopyCString(char* to, size_t capacity, const char* from) {
    size_t n = 0;
    for (; from[n] != '\0' && n + 1 < capacity; ++n) to[n] = from[n];
    to[n] = '\0';
}

// Lower-case hexadecimal without leading zeros, as the crash message shows numbers.
inline void FormatHex(uint64_t value, char* out) {
    char digits[17];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

}  // namespace lumat::app::signal_safe
