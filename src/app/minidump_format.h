#pragma once

// The on-disk records of a minidump ("MDMP") file, the format Windows debuggers and the
// statistics server's crash tools read. Every record is little-endian and laid out with
// 4-byte packing, exactly as the format defines it; the static_asserts below pin each size
// so that a layout mistake fails the build instead of producing unreadable dumps.

#include <cstdint>

namespace lumat::app::minidump {

inline constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
inline constexpr uint32_t kVersion = 0xA793;

// Stream types.
inline constexpr uint32_t kThreadListStream = 3;
inline constexpr uint32_t kModuleListStream = 4;
inline constexpr uint32_t kMemoryListStream = 5;
inline constexpr uint32_t kExceptionStream = 6;
inline constexpr uint32_t kSystemInfoStream = 7;
inline constexpr uint32_t kMiscInfoStream = 15;

// MiscInfo flags: which of its fields hold values.
inline constexpr uint32_t kMiscProcessId = 0x1;

// Processor architectures and platform ids of the system info stream.
inline constexpr uint16_t kArchitectureAmd64 = 9;
inline constexpr uint16_t kArchitectureUnknown = 0xFFFF;
// The platform id crash tools use for Linux; Windows ids stop at 2.
inline constexpr uint32_t kPlatformLinux = 0x8201;

// CONTEXT_AMD64 flags: which parts of the context record hold values.
inline constexpr uint32_t kContextAmd64 = 0x00100000;
inline constexpr uint32_t kContextControl = kContextAmd64 | 0x1;
inline constexpr uint32_t kContextInteger = kContextAmd64 | 0x2;
inline constexpr uint32_t kContextSegments = kContextAmd64 | 0x4;
inline constexpr uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;

inline constexpr uint32_t kMaximumExceptionParameters = 15;

#pragma pack(push, 4)

struct Header {
    uint32_t signature;
    uint32_t version;  // low word kVersion, high word free for the writer
    uint32_t numberOfStreams;
    uint32_t streamDirectoryRva;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint64_t flags;
};

struct LocationDescriptor {
    uint32_t dataSize;
    uint32_t rva;
};

struct Directory {
    uint32_t streamType;
    LocationDescriptor location;
};

struct MemoryDescriptor {
    uint64_t startOfMemoryRange;
    LocationDescriptor memory;
};

struct Thread {
    uint32_t threadId;
    uint32_t suspendCount;
    uint32_t priorityClass;
    uint32_t priority;
    uint64_t teb;
    MemoryDescriptor stack;
    LocationDescriptor threadContext;
};

struct FixedFileInfo {
    uint32_t signature;
    uint32_t strucVersion;
    uint32_t fileVersionMs;
    uint32_t fileVersionLs;
    uint32_t productVersionMs;
    uint32_t productVersionLs;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOs;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t fileDateMs;
    uint32_t fileDateLs;
};

struct Module {
    uint64_t baseOfImage;
    uint32_t sizeOfImage;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint32_t moduleNameRva;  // a String record
    FixedFileInfo versionInfo;
    LocationDescriptor cvRecord;
    LocationDescriptor miscRecord;
    uint64_t reserved0;
    uint64_t reserved1;
};

// MINIDUMP_STRING: a byte length (terminator excluded), then UTF-16 code units and a
// terminating zero unit.
struct StringHeader {
    uint32_t length;
};

struct ExceptionRecord {
    uint32_t exceptionCode;
    uint32_t exceptionFlags;
    uint64_t exceptionRecord;
    uint64_t exceptionAddress;
    uint32_t numberParameters;
    uint32_t unusedAlignment;
    uint64_t exceptionInformation[kMaximumExceptionParameters];
};

struct ExceptionStream {
    uint32_t threadId;
    uint32_t alignment;
    ExceptionRecord exceptionRecord;
    LocationDescriptor threadContext;
};

struct X86CpuInfo {
    uint32_t vendorId[3];
    uint32_t versionInformation;
    uint32_t featureInformation;
    uint32_t amdExtendedCpuFeatures;
};

struct SystemInfo {
    uint16_t processorArchitecture;
    uint16_t processorLevel;
    uint16_t processorRevision;
    uint8_t numberOfProcessors;
    uint8_t productType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    uint32_t csdVersionRva;  // a String record
    uint16_t suiteMask;
    uint16_t reserved2;
    X86CpuInfo cpu;
};

struct MiscInfo {
    uint32_t sizeOfInfo;
    uint32_t flags1;
    uint32_t processId;
    uint32_t processCreateTime;
    uint32_t processUserTime;
    uint32_t processKernelTime;
};

#pragma pack(pop)

struct alignas(16) M128A {
    uint64_t low;
    int64_t high;
};

// The FXSAVE image: the x87, MMX and SSE state, in the layout the processor stores it.
struct alignas(16) XmmSaveArea32 {
    uint16_t controlWord;
    uint16_t statusWord;
    uint8_t tagWord;
    uint8_t reserved1;
    uint16_t errorOpcode;
    uint32_t errorOffset;
    uint16_t errorSelector;
    uint16_t reserved2;
    uint32_t dataOffset;
    uint16_t dataSelector;
    uint16_t reserved3;
    uint32_t mxCsr;
    uint32_t mxCsrMask;
    M128A floatRegisters[8];
    M128A xmmRegisters[16];
    uint8_t reserved4[96];
};

// CONTEXT for x86-64.
struct alignas(16) ContextAmd64 {
    uint64_t p1Home, p2Home, p3Home, p4Home, p5Home, p6Home;
    uint32_t contextFlags;
    uint32_t mxCsr;
    uint16_t segCs, segDs, segEs, segFs, segGs, segSs;
    uint32_t eFlags;
    uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip;
    XmmSaveArea32 fltSave;
    M128A vectorRegister[26];
    uint64_t vectorControl;
    uint64_t debugControl;
    uint64_t lastBranchToRip;
    uint64_t lastBranchFromRip;
    uint64_t lastExceptionToRip;
    uint64_t lastExceptionFromRip;
};

static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(MemoryDescriptor) == 16);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(Module) == 108);
static_assert(sizeof(ExceptionRecord) == 152);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(MiscInfo) == 24);
static_assert(sizeof(XmmSaveArea32) == 512);
static_assert(sizeof(ContextAmd64) == 1232);
static_assert(__builtin_offsetof(ContextAmd64, contextFlags) == 0x30);
static_assert(__builtin_offsetof(ContextAmd64, eFlags) == 0x44);
static_assert(__builtin_offsetof(ContextAmd64, rax) == 0x78);
static_assert(__builtin_offsetof(ContextAmd64, rsp) == 0x98);
static_assert(__builtin_offsetof(ContextAmd64, rip) == 0xF8);
static_assert(__builtin_offsetof(ContextAmd64, fltSave) == 0x100);
static_assert(__builtin_offsetof(ContextAmd64, vectorRegister) == 0x300);

}  // namespace lumat::app::minidump
