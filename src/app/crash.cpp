#include "app/crash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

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
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/message_box.h"

extern char** environ;

namespace lumat::app {

namespace {

// ---------------------------------------------------------------------------------------
// Everything from here to OnFatalSignal runs inside a fatal-signal handler, possibly on a
// thread whose heap or locks are corrupt. It only calls the kernel directly (raw system
// calls, which also keeps sanitizer interceptors from inspecting the crashed stack), works
// in static buffers fixed before the crash, and never allocates.
// ---------------------------------------------------------------------------------------

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathCapacity = 4096;
constexpr size_t kMaxModules = 1024;
constexpr size_t kNamePoolBytes = 256 * 1024;
constexpr size_t kMaxStringUnits = kPathCapacity;
constexpr uint32_t kStreamCount = 6;
// Set in uc_flags when the kernel saved SS in the high word of the CS/GS/FS register.
constexpr unsigned long kUcSigcontextSs = 0x2;

long SysOpen(const char* path, int flags, int mode) {
    return syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}
long SysClose(int fd) {
    return syscall(SYS_close, fd);
}
long SysRead(int fd, void* buffer, size_t bytes) {
    return syscall(SYS_read, fd, buffer, bytes);
}
long SysPwrite(int fd, const void* data, size_t bytes, uint64_t offset) {
    return syscall(SYS_pwrite64, fd, data, bytes, offset);
}
long SysMkdir(const char* path, int mode) {
    return syscall(SYS_mkdirat, AT_FDCWD, path, mode);
}
pid_t SysGettid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

size_t CStringLength(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

void CopyCString(char* to, size_t capacity, const char* from) {
    size_t n = 0;
    for (; from[n] != '\0' && n + 1 < capacity; ++n) to[n] = from[n];
    to[n] = '\0';
}

// Lower-case hexadecimal without leading zeros, as the crash message shows numbers.
void FormatHex(uint64_t value, char* out) {
    char digits[17];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

// The facts about the machine, fixed before any crash.
struct MachineFacts {
    minidump::SystemInfo systemInfo = {};
    char16_t csdVersion[256] = {};
    uint32_t csdVersionUnits = 0;
    bool prepared = false;
};
MachineFacts g_machine;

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

// A module of the module list: a run of mappings of one file, from the mapping at file
// offset 0 to the last mapping of that file that follows it.
struct ModuleSpan {
    uint64_t base;
    uint64_t end;
    uint32_t nameOffset;
    uint32_t nameBytes;
    bool executable;
};
ModuleSpan g_modules[kMaxModules];
size_t g_moduleCount = 0;
char g_namePool[kNamePoolBytes];
size_t g_namePoolUsed = 0;

char g_mapsChunk[64 * 1024];
char g_mapsLine[kPathCapacity + 256];
// A MINIDUMP_STRING being assembled: the length word, the units and the terminator.
alignas(4) unsigned char g_stringRecord[4 + 2 * (kMaxStringUnits + 1)];
minidump::ContextAmd64 g_context;
const unsigned char g_zeros[4096] = {};

// Reads /proc/self/maps one line at a time through a fixed buffer. Lines longer than the
// line buffer are cut; the parser only needs their start.
class MapsReader {
  public:
    bool Open() {
        fd_ = static_cast<int>(SysOpen("/proc/self/maps", O_RDONLY | O_CLOEXEC, 0));
        return fd_ >= 0;
    }
    ~MapsReader() {
        if (fd_ >= 0)
            SysClose(fd_);
    }

    // Returns the next line without its newline, or nullptr at the end.
    const char* Next() {
        size_t used = 0;
        bool any = false;
        for (;;) {
            if (pos_ == len_) {
                long got = SysRead(fd_, g_mapsChunk, sizeof g_mapsChunk);
                if (got <= 0)
                    break;
                len_ = static_cast<size_t>(got);
                pos_ = 0;
            }
            any = true;
            char c = g_mapsChunk[pos_++];
            if (c == '\n')
                break;
            if (used + 1 < sizeof g_mapsLine)
                g_mapsLine[used++] = c;
        }
        if (!any)
            return nullptr;
        g_mapsLine[used] = '\0';
        return g_mapsLine;
    }

  private:
    int fd_ = -1;
    size_t pos_ = 0;
    size_t len_ = 0;
};

struct Mapping {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    bool readable = false;
    bool executable = false;
    const char* path = "";
};

uint64_t ParseHex(const char*& p) {
    uint64_t value = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<uint64_t>(c - 'a' + 10);
        else
            return value;
    }
}

// "start-end perms offset dev inode   path"
bool ParseMapping(const char* p, Mapping& m) {
    m.start = ParseHex(p);
    if (*p++ != '-')
        return false;
    m.end = ParseHex(p);
    if (*p++ != ' ' || CStringLength(p) < 4)
        return false;
    m.readable = p[0] == 'r';
    m.executable = p[2] == 'x';
    p += 4;
    if (*p++ != ' ')
        return false;
    m.offset = ParseHex(p);
    for (int field = 0; field < 2; ++field) {  // device, inode
        while (*p == ' ') ++p;
        while (*p != ' ' && *p != '\0') ++p;
    }
    while (*p == ' ') ++p;
    m.path = p;
    return m.end > m.start;
}

bool PoolNameEquals(const ModuleSpan& module, const char* path) {
    size_t n = CStringLength(path);
    return n == module.nameBytes && std::memcmp(g_namePool + module.nameOffset, path, n) == 0;
}

// Forgets the last module when none of its mappings was executable: data files mapped by
// the process are not modules.
void DropLastUnlessExecutable() {
    if (g_moduleCount > 0 && !g_modules[g_moduleCount - 1].executable) {
        g_namePoolUsed = g_modules[g_moduleCount - 1].nameOffset;
        --g_moduleCount;
    }
}

void AddFileMapping(const Mapping& m) {
    if (g_moduleCount > 0) {
        ModuleSpan& last = g_modules[g_moduleCount - 1];
        if (m.offset != 0 && m.start >= last.end && PoolNameEquals(last, m.path)) {
            last.end = m.end;
            last.executable = last.executable || m.executable;
            return;
        }
    }
    DropLastUnlessExecutable();
    if (g_moduleCount == kMaxModules)
        return;
    size_t n = CStringLength(m.path);
    if (n > kNamePoolBytes - g_namePoolUsed)
        n = 0;  // the pool is full: the module keeps its range without a name
    std::memcpy(g_namePool + g_namePoolUsed, m.path, n);
    g_modules[g_moduleCount++] = {m.start, m.end, static_cast<uint32_t>(g_namePoolUsed),
                                  static_cast<uint32_t>(n), m.executable};
    g_namePoolUsed += n;
}

// Reads the process's mappings once: the file-backed executable modules, and the readable
// mapping that holds the stack around the stack pointer. Returns the stack range in
// [stackLow, stackHigh), empty when no readable mapping covers it.
void ScanMappings(uint64_t sp, uint64_t& stackLow, uint64_t& stackHigh) {
    g_moduleCount = 0;
    g_namePoolUsed = 0;
    stackLow = stackHigh = 0;
    if (sp == 0)
        sp = 1;
    uint64_t wantLow = sp > kDumpRedZoneBytes ? sp - kDumpRedZoneBytes : 0;
    uint64_t wantHigh = sp + kDumpStackBytes;
    bool holdsSp = false;

    MapsReader reader;
    if (!reader.Open())
        return;
    while (const char* line = reader.Next()) {
        Mapping m;
        if (!ParseMapping(line, m))
            continue;
        // Prefer the mapping that holds the stack pointer; after a stack overflow the
        // pointer sits below the stack, and the nearest readable mapping above is taken.
        if (m.readable && !holdsSp && m.start < wantHigh && m.end > wantLow) {
            bool holds = m.start <= sp && sp < m.end;
            if (holds || stackHigh == 0) {
                stackLow = m.start > wantLow ? m.start : wantLow;
                stackHigh = m.end < wantHigh ? m.end : wantHigh;
                holdsSp = holds;
            }
        }
        if (m.path[0] == '/')
            AddFileMapping(m);
    }
    DropLastUnlessExecutable();
}

// Appends records to the dump file by offset, keeping the first failure.
class DumpWriter {
  public:
    explicit DumpWriter(int fd) : fd_(fd) {}

    bool ok() const { return ok_; }

    uint32_t Reserve(size_t bytes, size_t alignment = 16) {
        end_ = (end_ + alignment - 1) / alignment * alignment;
        uint64_t at = end_;
        end_ += bytes;
        if (end_ > UINT32_MAX)
            ok_ = false;
        return static_cast<uint32_t>(at);
    }

    void WriteAt(uint64_t at, const void* data, size_t bytes) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        while (bytes > 0) {
            long done = SysPwrite(fd_, p, bytes, at);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                ok_ = false;
                return;
            }
            p += done;
            at += static_cast<uint64_t>(done);
            bytes -= static_cast<size_t>(done);
        }
    }

    // Copies process memory into the file. A page that cannot be read (the kernel reports
    // EFAULT instead of faulting) is written as zeros, so the range keeps its size.
    void WriteMemoryAt(uint64_t at, uint64_t address, size_t bytes) {
        while (bytes > 0) {
            size_t chunk = bytes < sizeof g_zeros ? bytes : sizeof g_zeros;
            const void* source = reinterpret_cast<const void*>(address);
            long done = SysPwrite(fd_, source, chunk, at);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                if (errno != EFAULT) {
                    ok_ = false;
                    return;
                }
                WriteAt(at, g_zeros, chunk);
                done = static_cast<long>(chunk);
            }
            at += static_cast<uint64_t>(done);
            address += static_cast<uint64_t>(done);
            bytes -= static_cast<size_t>(done);
        }
    }

    uint32_t Append(const void* data, size_t bytes, size_t alignment = 16) {
        uint32_t at = Reserve(bytes, alignment);
        WriteAt(at, data, bytes);
        return at;
    }

  private:
    int fd_;
    uint64_t end_ = 0;
    bool ok_ = true;
};

// Decodes UTF-8 (invalid bytes become U+FFFD) into a MINIDUMP_STRING and appends it.
uint32_t AppendUtf8String(DumpWriter& out, const char* text, size_t bytes) {
    char16_t* units = reinterpret_cast<char16_t*>(g_stringRecord + 4);
    size_t n = 0;
    size_t i = 0;
    while (i < bytes && n + 2 <= kMaxStringUnits) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xE0) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c < 0xF0) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c < 0xF5) {
            cp = c & 0x07;
            extra = 3;
        }
        size_t j = 1;
        for (; j <= extra && i + j < bytes; ++j) {
            unsigned char t = static_cast<unsigned char>(text[i + j]);
            if ((t & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (j <= extra) {
            cp = 0xFFFD;
        } else if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
                   (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            cp = 0xFFFD;
        }
        i += (j <= extra) ? 1 : j;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            units[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units[n++] = static_cast<char16_t>(cp);
        }
    }
    units[n] = 0;
    uint32_t length = static_cast<uint32_t>(n * 2);
    std::memcpy(g_stringRecord, &length, 4);
    return out.Append(g_stringRecord, 4 + n * 2 + 2, 4);
}

bool IsFaultSignal(int signo) {
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE;
}

// Fills the CONTEXT record from the interrupted context and returns its stack pointer.
uint64_t FillContext(const ucontext_t* uc, minidump::ContextAmd64& ctx) {
    std::memset(&ctx, 0, sizeof ctx);
    if (uc == nullptr)
        return 0;
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    auto reg = [g](int index) { return static_cast<uint64_t>(g[index]); };
    ctx.contextFlags =
        minidump::kContextControl | minidump::kContextInteger | minidump::kContextSegments;
    ctx.rax = reg(REG_RAX);
    ctx.rcx = reg(REG_RCX);
    ctx.rdx = reg(REG_RDX);
    ctx.rbx = reg(REG_RBX);
    ctx.rsp = reg(REG_RSP);
    ctx.rbp = reg(REG_RBP);
    ctx.rsi = reg(REG_RSI);
    ctx.rdi = reg(REG_RDI);
    ctx.r8 = reg(REG_R8);
    ctx.r9 = reg(REG_R9);
    ctx.r10 = reg(REG_R10);
    ctx.r11 = reg(REG_R11);
    ctx.r12 = reg(REG_R12);
    ctx.r13 = reg(REG_R13);
    ctx.r14 = reg(REG_R14);
    ctx.r15 = reg(REG_R15);
    ctx.rip = reg(REG_RIP);
    ctx.eFlags = static_cast<uint32_t>(reg(REG_EFL));
    uint64_t segments = reg(REG_CSGSFS);
    ctx.segCs = static_cast<uint16_t>(segments);
    ctx.segGs = static_cast<uint16_t>(segments >> 16);
    ctx.segFs = static_cast<uint16_t>(segments >> 32);
    if (uc->uc_flags & kUcSigcontextSs)
        ctx.segSs = static_cast<uint16_t>(segments >> 48);
    if (uc->uc_mcontext.fpregs != nullptr) {
        static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof ctx.fltSave);
        std::memcpy(&ctx.fltSave, uc->uc_mcontext.fpregs, sizeof ctx.fltSave);
        ctx.mxCsr = ctx.fltSave.mxCsr;
        ctx.contextFlags |= minidump::kContextFloatingPoint;
    }
    return ctx.rsp;
#else
    return 0;
#endif
}

}  // namespace

bool WriteMinidump(int fd, int signo, const siginfo_t* info, const ucontext_t* context) {
    DumpWriter out(fd);
    uint32_t tid = static_cast<uint32_t>(SysGettid());
    // The header and the stream directory come first; both are written last, once every
    // stream has its place.
    minidump::Directory directory[kStreamCount] = {};
    out.Reserve(sizeof(minidump::Header), 4);
    uint32_t directoryRva = out.Reserve(sizeof directory, 4);

    // The crashing thread's registers and the stack around its stack pointer.
    uint64_t sp = FillContext(context, g_context);
    uint64_t stackLow = 0, stackHigh = 0;
    ScanMappings(sp, stackLow, stackHigh);
    minidump::LocationDescriptor contextLocation = {sizeof g_context,
                                                    out.Append(&g_context, sizeof g_context)};
    minidump::MemoryDescriptor stack = {};
    if (stackHigh > stackLow) {
        size_t bytes = static_cast<size_t>(stackHigh - stackLow);
        uint32_t at = out.Reserve(bytes);
        out.WriteMemoryAt(at, stackLow, bytes);
        stack = {stackLow, {static_cast<uint32_t>(bytes), at}};
    }

    // System info.
    minidump::SystemInfo system = g_machine.systemInfo;
    {
        uint32_t units = g_machine.csdVersionUnits;
        uint32_t length = units * 2;
        std::memcpy(g_stringRecord, &length, 4);
        std::memcpy(g_stringRecord + 4, g_machine.csdVersion, units * 2);
        std::memset(g_stringRecord + 4 + units * 2, 0, 2);
        system.csdVersionRva = out.Append(g_stringRecord, 4 + units * 2 + 2, 4);
    }
    directory[0] = {minidump::kSystemInfoStream,
                    {sizeof system, out.Append(&system, sizeof system)}};

    // Exception: the signal number is the exception code, the signal's code its flags; the
    // address is the instruction the thread was at, and for faults the first parameter is
    // the address the kernel reported (the bad data address for SIGSEGV and SIGBUS).
    minidump::ExceptionStream exception = {};
    exception.threadId = tid;
    exception.exceptionRecord.exceptionCode = static_cast<uint32_t>(signo);
    exception.exceptionRecord.exceptionAddress = g_context.rip;
    if (info != nullptr) {
        exception.exceptionRecord.exceptionFlags = static_cast<uint32_t>(info->si_code);
        if (IsFaultSignal(signo)) {
            exception.exceptionRecord.numberParameters = 1;
            exception.exceptionRecord.exceptionInformation[0] =
                reinterpret_cast<uint64_t>(info->si_addr);
        }
    }
    exception.threadContext = contextLocation;
    directory[1] = {minidump::kExceptionStream,
                    {sizeof exception, out.Append(&exception, sizeof exception)}};

    // The thread list holds the crashing thread.
    {
        struct {
            uint32_t count;
            minidump::Thread thread;
        } __attribute__((packed)) list = {};
        list.count = 1;
        list.thread.threadId = tid;
        list.thread.stack = stack;
        list.thread.threadContext = contextLocation;
        directory[2] = {minidump::kThreadListStream, {sizeof list, out.Append(&list, sizeof list)}};
    }

    // The memory list names the stack bytes once more, for tools that read memory only
    // through it.
    {
        struct {
            uint32_t count;
            minidump::MemoryDescriptor range;
        } __attribute__((packed)) list = {};
        list.count = stack.memory.dataSize > 0 ? 1 : 0;
        list.range = stack;
        uint32_t bytes = list.count ? sizeof list : sizeof list.count;
        directory[3] = {minidump::kMemoryListStream, {bytes, out.Append(&list, bytes)}};
    }

    // Module list: the records first, then their names.
    {
        uint32_t count = static_cast<uint32_t>(g_moduleCount);
        uint32_t bytes = 4 + count * static_cast<uint32_t>(sizeof(minidump::Module));
        uint32_t listRva = out.Reserve(bytes);
        out.WriteAt(listRva, &count, 4);
        for (uint32_t i = 0; i < count; ++i) {
            const ModuleSpan& span = g_modules[i];
            minidump::Module module = {};
            module.baseOfImage = span.base;
            uint64_t size = span.end - span.base;
            module.sizeOfImage = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
            module.moduleNameRva =
                AppendUtf8String(out, g_namePool + span.nameOffset, span.nameBytes);
            out.WriteAt(listRva + 4 + uint64_t{i} * sizeof module, &module, sizeof module);
        }
        directory[4] = {minidump::kModuleListStream, {bytes, listRva}};
    }

    // Misc info: the process id.
    {
        minidump::MiscInfo misc = {};
        misc.sizeOfInfo = sizeof misc;
        misc.flags1 = minidump::kMiscProcessId;
        misc.processId = static_cast<uint32_t>(syscall(SYS_getpid));
        directory[5] = {minidump::kMiscInfoStream, {sizeof misc, out.Append(&misc, sizeof misc)}};
    }

    out.WriteAt(directoryRva, directory, sizeof directory);
    minidump::Header header = {};
    header.signature = minidump::kSignature;
    header.version = minidump::kVersion;
    header.numberOfStreams = kStreamCount;
    header.streamDirectoryRva = directoryRva;
    struct timespec now = {};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
    header.timeDateStamp = static_cast<uint32_t>(now.tv_sec);
    out.WriteAt(0, &header, sizeof header);
    return out.ok();
}

namespace {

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

void PrepareMinidumpWriter() {
    minidump::SystemInfo& info = g_machine.systemInfo;
    info = {};
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info.numberOfProcessors = static_cast<uint8_t>(processors < 1     ? 1
                                                   : processors > 255 ? 255
                                                                      : processors);
    info.platformId = minidump::kPlatformLinux;
#if defined(__x86_64__)
    info.processorArchitecture = minidump::kArchitectureAmd64;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        info.cpu.vendorId[0] = b;
        info.cpu.vendorId[1] = d;
        info.cpu.vendorId[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        unsigned family = (a >> 8) & 0xF;
        unsigned model = (a >> 4) & 0xF;
        if (family == 0xF)
            family += (a >> 20) & 0xFF;
        if (family >= 6)
            model += ((a >> 16) & 0xF) << 4;
        info.processorLevel = static_cast<uint16_t>(family);
        info.processorRevision = static_cast<uint16_t>((model << 8) | (a & 0xF));
        info.cpu.versionInformation = a;
        info.cpu.featureInformation = d;
    }
    if (__get_cpuid(0x80000001, &a, &b, &c, &d))
        info.cpu.amdExtendedCpuFeatures = d;
#else
    info.processorArchitecture = minidump::kArchitectureUnknown;
#endif
    struct utsname names = {};
    std::string csd;
    if (uname(&names) == 0) {
        const char* p = names.release;
        uint32_t* parts[] = {&info.majorVersion, &info.minorVersion, &info.buildNumber};
        for (uint32_t* part : parts) {
            uint32_t value = 0;
            while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
            *part = value;
            if (*p != '.')
                break;
            ++p;
        }
        csd = std::string(names.sysname) + " " + names.release + " " + names.version + " " +
              names.machine;
    }
    std::u16string units = platform::WideToUtf16(platform::Utf8ToWide(csd));
    size_t n = units.size() < std::size(g_machine.csdVersion) ? units.size()
                                                              : std::size(g_machine.csdVersion) - 1;
    std::memcpy(g_machine.csdVersion, units.data(), n * sizeof(char16_t));
    g_machine.csdVersionUnits = static_cast<uint32_t>(n);
    g_machine.prepared = true;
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
