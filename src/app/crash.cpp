#include "app/crash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/diag_log.h"
#include "app/minidump_writer.h"
#include "app/signal_safe.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/message_box.h"

extern char** environ;

namespace lumat::app {

using namespace signal_safe;

namespace {

// ---------------------------------------------------------------------------------------
// Everything from here to OnFatalSignal runs inside a fatal-signal handler, possibly on a
// thread whose heap or locks are corrupt. It only calls the kernel directly (raw system
// calls, which also keeps sanitizer interceptors from inspecting the crashed stack), works
// in static buffers fixed before the crash, and never allocates.
// ---------------------------------------------------------------------------------------

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The crash handler's plan, fixed at installation.
struct CrashPlan {
    char dataDir[kPathCapacity] = {};
    char dumpPath[kPathCapacity] = {};
    char argv0[kPathCapacity] = {};
    char messageSwitch[sizeof kCrashMessageSwitch] = {};
    char codeArg[24] = {};
    char addressArg[24] = {};
    char* argv[5] = {};
};
CrashPlan g_plan;
// The thread that is writing the dump; 0 while no thread is.
std::atomic<pid_t> g_crashOwner{0};

// Creates the data folder and each missing folder above it.
void MakeDataFolder() {
    char* path = g_plan.dataDir;
    for (char* p = path + 1; *p != '\0'; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        SysMkdir(path, 0700);
        *p = '/';
    }
    SysMkdir(path, 0700);
}

// Starts the client again to show the crash message. The child is made with a bare clone
// system call: unlike fork() it runs none of the process's fork handlers (which may take
// locks the crashed thread holds), and unlike vfork() it does not share the crashed
// thread's stack. The child resets its signal mask (the crashing signal is blocked here,
// and execve keeps the mask), lets go of the crashed process's files and sockets (so that
// nothing the client held, such as its single-instance claim, outlives it while the message
// is up) and executes.
void StartMessageProcess() {
    long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid == 0) {
        uint64_t noSignals = 0;
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, sizeof noSignals);
#if defined(SYS_close_range)
        syscall(SYS_close_range, 3, ~0U, 0);
#endif
        syscall(SYS_execve, "/proc/self/exe", g_plan.argv, environ);
        syscall(SYS_exit_group, 127);
    }
}

// Lets the signal kill the process with its default action: it is re-sent to this thread,
// stays pending while the handler runs, and is delivered when the handler returns.
void DieOfSignal(int signo) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signo, &action, nullptr);
    syscall(SYS_tgkill, static_cast<pid_t>(syscall(SYS_getpid)), SysGettid(), signo);
}

void OnFatalSignal(int signo, siginfo_t* info, void* context) {
    pid_t self = SysGettid();
    pid_t expected = 0;
    if (!g_crashOwner.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            DieOfSignal(signo);
            return;
        }
        // Another thread is writing the dump; this one waits for the process to end.
        for (;;) pause();
    }

    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    uint64_t address = 0;
#if defined(__x86_64__)
    if (uc != nullptr)
        address = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#endif
    if (g_plan.dumpPath[0] != '\0') {
        MakeDataFolder();
        int fd = static_cast<int>(
            SysOpen(g_plan.dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd >= 0) {
            WriteMinidump(fd, signo, info, uc);
            SysClose(fd);
        }
    }
    FormatHex(static_cast<uint32_t>(signo), g_plan.codeArg);
    FormatHex(address, g_plan.addressArg);
    StartMessageProcess();
    DieOfSignal(signo);
}

// ---------------------------------------------------------------------------------------
// Installation and the ordinary-context handlers.
// ---------------------------------------------------------------------------------------

[[noreturn]] void ThrowOnOutOfMemory() {
    throw 1;
}

[[noreturn]] void OnTerminate() {
    if (std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
            DebugTrace(L"Unhandled exception: %s", e.what());
        } catch (int value) {
            DebugTrace(L"Unhandled exception: %d", value);
        } catch (...) {
            DebugTrace(L"Unhandled exception of an unknown type");
        }
    }
    std::abort();
}

bool IsCrashMessageRun(int argc, char** argv) {
    return argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], kCrashMessageSwitch) == 0;
}

void PreparePlan(int argc, char** argv) {
    std::string dataDir = (platform::UserDataHome() / "lumat").string();
    std::string dumpPath = (std::filesystem::path(dataDir) / kCrashDumpName).string();
    if (dumpPath.size() < kPathCapacity && !dataDir.empty() && dataDir[0] == '/') {
        CopyCString(g_plan.dataDir, sizeof g_plan.dataDir, dataDir.c_str());
        CopyCString(g_plan.dumpPath, sizeof g_plan.dumpPath, dumpPath.c_str());
    } else {
        g_plan.dumpPath[0] = '\0';
    }
    CopyCString(g_plan.argv0, sizeof g_plan.argv0, argc > 0 && argv[0] ? argv[0] : "lumat");
    CopyCString(g_plan.messageSwitch, sizeof g_plan.messageSwitch, kCrashMessageSwitch);
    g_plan.argv[0] = g_plan.argv0;
    g_plan.argv[1] = g_plan.messageSwitch;
    g_plan.argv[2] = g_plan.codeArg;
    g_plan.argv[3] = g_plan.addressArg;
    g_plan.argv[4] = nullptr;
}

volatile uintptr_t g_testFaultAddress = kTestFaultAddress;

__attribute__((noinline)) void FaultOnPurpose() {
    *reinterpret_cast<volatile int*>(g_testFaultAddress) = 1;
}

__attribute__((noinline)) uint64_t RecurseOnPurpose(volatile uint64_t* depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(*depth);
    *depth = *depth + 1;
    if (*depth != UINT64_MAX)
        return RecurseOnPurpose(depth) + static_cast<uint64_t>(frame[0]);
    return frame[0];
}

void CrashOnPurpose(const std::string& how) {
    if (how == "segv") {
        FaultOnPurpose();
    } else if (how == "abort") {
        std::abort();
    } else if (how == "segv-thread") {
        std::thread([] {
            ThreadSignalStack stack;
            FaultOnPurpose();
        }).join();
    } else if (how == "stack-overflow") {
        volatile uint64_t depth = 0;
        RecurseOnPurpose(&depth);
    } else if (how == "stack-overflow-thread") {
        std::thread([] {
            ThreadSignalStack stack;
            volatile uint64_t depth = 0;
            RecurseOnPurpose(&depth);
        }).join();
    } else if (how == "throw") {
        throw std::runtime_error("test crash");
    } else if (how == "new-fail") {
        volatile size_t tooLarge = SIZE_MAX / 2;
        void* never = ::operator new(tooLarge);
        ::operator delete(never);
    }
}

}  // namespace

ThreadSignalStack::ThreadSignalStack() {
    long page = sysconf(_SC_PAGESIZE);
    long minimum = sysconf(_SC_SIGSTKSZ);
    size_t usable = 64 * 1024;
    if (minimum > 0 && static_cast<size_t>(minimum) * 4 > usable)
        usable = static_cast<size_t>(minimum) * 4;
    size_t guard = page > 0 ? static_cast<size_t>(page) : 4096;
    void* memory = mmap(nullptr, usable + guard, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return;
    // A guard page below the stack turns an overflow of the handler itself into a fault
    // instead of a write into whatever lies beneath.
    mprotect(memory, guard, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char*>(memory) + guard;
    stack.ss_size = usable;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, usable + guard);
        return;
    }
    memory_ = memory;
    size_ = usable + guard;
}

ThreadSignalStack::~ThreadSignalStack() {
    if (memory_ == nullptr)
        return;
    stack_t current = {};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) == 0) {
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    munmap(memory_, size_);
}

void InstallFailureHandlers(int argc, char** argv) {
    std::set_new_handler(ThrowOnOutOfMemory);
    std::set_terminate(OnTerminate);

    std::string testCrash;
    if (const char* value = std::getenv("LUMAT_TEST_CRASH")) {
        testCrash = value;
        unsetenv("LUMAT_TEST_CRASH");
    }
    // The crash message run keeps the default signal actions: a fault there must not
    // replace the dump of the crash it reports, nor start another message.
    if (IsCrashMessageRun(argc, argv))
        return;

    PrepareMinidumpWriter();
    PreparePlan(argc, argv);
    static ThreadSignalStack* mainStack = new ThreadSignalStack;
    (void)mainStack;

    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signo : kFatalSignals) sigaddset(&action.sa_mask, signo);
    for (int signo : kFatalSignals) sigaction(signo, &action, nullptr);

    if (!testCrash.empty())
        CrashOnPurpose(testCrash);
}

std::wstring FormatCrashMessage(uint32_t code, uint64_t address) {
    wchar_t text[128] = {};
    std::swprintf(text, std::size(text), kCrashMessageFormat, static_cast<unsigned>(code),
                  static_cast<unsigned long>(address));
    return text;
}

bool RunCrashMessageRoad(int argc, char** argv) {
    if (!IsCrashMessageRun(argc, argv))
        return false;
    uint32_t code = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16)) : 0;
    uint64_t address = argc > 3 ? std::strtoull(argv[3], nullptr, 16) : 0;
    platform::ShowSystemMessageBox(FormatCrashMessage(code, address), kCrashMessageCaption,
                                   platform::kMbOk);
    return true;
}

}  // namespace lumat::app
