#pragma once

// The minidump writer: what the crash handler writes into "Error.tmp". A dump holds the
// header, system information, the exception, the crashing thread with its registers and the
// stack around its stack pointer, and the module list, in the MDMP format that crash tools
// read. Everything the writer does while a crash is handled is async-signal-safe.

#include <signal.h>
#include <ucontext.h>

#include <cstddef>

namespace lumat::app {

// How much of the crashing thread's stack goes into the dump, above its stack pointer.
inline constexpr size_t kDumpStackBytes = 32 * 1024;
// The bytes below the stack pointer that leaf functions may still use (the ABI's red zone);
// they go into the dump too.
inline constexpr size_t kDumpRedZoneBytes = 128;

// Fixes the facts a dump states about the machine (processors, kernel version, CPU). The
// crash handler's installation calls it; the dump writer reads them and nothing else.
void PrepareMinidumpWriter();

// Writes a minidump of the calling process into fd for signal signo with the given signal
// information and interrupted context, as the crash handler does. Async-signal-safe once
// PrepareMinidumpWriter has run; only one thread may write at a time. Returns false when a
// write failed.
bool WriteMinidump(int fd, int signo, const siginfo_t* info, const ucontext_t* context);

}  // namespace lumat::app
