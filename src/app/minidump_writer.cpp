#include "app/minidump_writer.h"

#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "app/minidump_format.h"
#include "app/signal_safe.h"
#include "platform/codepage.h"

namespace lumat::app {

using namespace signal_safe;

namespace {

// ---------------------------------------------------------------------------------------
// Everything up to WriteMinidump runs inside a fatal-signal handler, possibly on a thread
// whose heap or locks are corrupt. It only calls the kernel directly, works in static
// buffers fixed before the crash, and never allocates.
// ---------------------------------------------------------------------------------------

constexpr size_t kMaxModules = 1024;
constexpr size_t kNamePoolBytes = 256 * 1024;
constexpr size_t kMaxStringUnits = kPathCapacity;
constexpr uint32_t kStreamCount = 6;
// Set in uc_flags when the kernel saved SS in the high word of the CS/GS/FS register.
constexpr unsigned long kUcSigcontextSs = 0x2;

// The facts about the machine, fixed before any crash.
struct MachineFacts {
    minidump::SystemInfo systemInfo = {};
    char16_t csdVersion[256] = {};
    uint32_t csdVersionUnits = 0;
    bool prepared = false;
};
MachineFacts g_machine;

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

}  // namespace lumat::app
