#pragma once

// Crash capture. A fatal signal in any thread (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) is
// a crash: a handler running on an alternate signal stack writes a minidump of the process
// into "Error.tmp" in the data folder, starts the client again as a separate process that
// tells the user, and lets the process die of the signal. Faults are never turned into C++
// exceptions: unwinding out of a signal handler through arbitrary frames is not sound.

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/minidump_format.h"

namespace lumat::app {

// The exception type worker catch sites and their traces are written for. Nothing on this
// platform throws it for a fault (see above); it stays so that code that raises a failure
// of this kind deliberately, and the catch sites, keep one shape.
class CSEHException {
  public:
    struct Record {
        uint32_t code = 0;
        uint32_t flags = 0;
        uint64_t nestedRecord = 0;
        uint64_t address = 0;
        uint32_t parameterCount = 0;
        uint64_t parameters[minidump::kMaximumExceptionParameters] = {};
    };
    using Context = minidump::ContextAmd64;

    CSEHException(uint32_t code, const Record& record, const Context& context)
        : code_(code), record_(record), context_(context) {}

    uint32_t code() const { return code_; }
    const Record& record() const { return record_; }
    const Context& context() const { return context_; }

  private:
    uint32_t code_;
    Record record_;
    Context context_;
};

// The private switch that makes the client show the crash message and exit.
inline constexpr char kCrashMessageSwitch[] = "--lumat-crash-message";
// The message and caption the crash message shows; the message takes the exception code
// and the exception address, in lower-case hexadecimal.
inline constexpr wchar_t kCrashMessageFormat[] = L"程序发生异常崩溃( code:%x address:%lx )";
inline constexpr wchar_t kCrashMessageCaption[] = L"except";
// The dump's file name in the data folder.
inline constexpr char kCrashDumpName[] = "Error.tmp";
// The address the test crash "segv" writes to.
inline constexpr uintptr_t kTestFaultAddress = 0x10;

// Installs the process-wide failure handlers; start-up calls it first in every run, with
// the process's arguments. It sets the new handler (throws the integer 1) and the terminate
// handler (traces what was thrown, then aborts into the crash path) and, in every run but
// the crash message run, the fatal-signal handlers with an alternate stack for the calling
// thread. The data folder and everything else the signal handler needs is fixed here.
//
// For tests, LUMAT_TEST_CRASH makes the process crash on purpose right after the handlers
// are in place: "segv" (an invalid write), "abort", "segv-thread" (an invalid write on a new
// worker thread), "stack-overflow" and "stack-overflow-thread" (unbounded recursion on the
// main thread or on a worker with its ThreadSignalStack), "throw" (an exception nothing
// catches) or "new-fail" (an allocation that cannot succeed). The variable is read once and
// removed from the environment, so processes started later never see it.
void InstallFailureHandlers(int argc, char** argv);

// The crash message run: when argv[1] is kCrashMessageSwitch, shows the crash message for
// the code and address that follow it (hexadecimal) and returns true; the caller then exits
// with code 0. Returns false for every other command line.
bool RunCrashMessageRoad(int argc, char** argv);

// The crash message text for an exception code and address.
std::wstring FormatCrashMessage(uint32_t code, uint64_t address);

// Gives the calling thread an alternate signal stack for its lifetime, so that a stack
// overflow on it still reaches the crash handler (without one, the kernel cannot deliver
// the signal and the process dies without a dump). Worker threads create one first thing.
class ThreadSignalStack {
  public:
    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  private:
    void* memory_ = nullptr;
    size_t size_ = 0;
};

}  // namespace lumat::app
