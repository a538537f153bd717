/*
 * Checks the crash path from both ends. A minidump is written for this very process and parsed
 * back with the independent reader. Its header, system info, exception record, registers, threads,
 * stack bytes and modules are compared with the live process. Further tests check the crash
 * message's text and the command-line switch that shows it. The last ones cover the system message
 * box's auto-close and no-display answers through captured stderr. Each dump test builds a
 * ucontext with getcontext and hands it to WriteMinidump, as if a signal had arrived at that
 * point.
 */
#include "app/crash.h"
#include "app/minidump_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/message_box.h"
#include "support/temp_env.h"
#include "unit/crash/capture_stderr.h"
#include "unit/crash/minidump_reader.h"

namespace lumat::app {
namespace {

using test::ParsedDump;
using test::ParseMinidump;
using test::ReadFile;
using test::TempEnv;

// readlink does not add a terminator and returns the byte count, so the string is built from that
// count; on failure the result is empty and the module-name check fails instead.
std::string SelfPath() {
    char buffer[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Writes a dump of this very process, as the crash handler would for a SIGSEGV at the
// point where getcontext was called, and parses it.
class InProcessDump : public ::testing::Test {
  protected:
    // The raw file is kept in bytes so a test can read memory ranges by their RVA; ParseMinidump
    // throws on anything malformed, which callers turn into a failure with ASSERT_NO_THROW.
    ParsedDump WriteAndParse(int signo, siginfo_t* info, const ucontext_t* context) {
        PrepareMinidumpWriter();
        std::filesystem::path file = env.root() / "dump.tmp";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(WriteMinidump(fd, signo, info, context));
        close(fd);
        bytes = ReadFile(file);
        return ParseMinidump(bytes);
    }

    TempEnv env;
    std::string bytes;
};

TEST_F(InProcessDump, HoldsEveryStreamWithTheThreadsRegistersAndRealStackBytes) {
    // volatile forces the value into this frame's stack memory, where the test later looks for it
    // inside the dumped stack bytes.
    volatile uint64_t marker = 0x1122334455667788;
    ucontext_t context;
    ASSERT_EQ(getcontext(&context), 0);
    siginfo_t info = {};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(0x1234);

    ParsedDump dump;
    ASSERT_NO_THROW(dump = WriteAndParse(SIGSEGV, &info, &context));

    EXPECT_EQ(dump.version & 0xFFFF, 0xA793u);
    // Each of these stream types must appear exactly once; the reader decodes them as thread list,
    // module list, memory list, exception, system info and misc info.
    for (uint32_t stream : {3u, 4u, 5u, 6u, 7u, 15u}) EXPECT_EQ(dump.streams.count(stream), 1u);
    EXPECT_EQ(dump.processId, static_cast<uint32_t>(getpid()));

    EXPECT_EQ(dump.architecture, 9);
    EXPECT_EQ(dump.platformId, 0x8201u);
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // The reader holds the processor count in one byte, so the expected value is clamped at 255.
    EXPECT_EQ(dump.processors, processors > 255 ? 255 : processors);
    EXPECT_EQ(dump.csdVersion.rfind("Linux ", 0), 0u) << dump.csdVersion;

    uint64_t rip = static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RIP]);
    uint64_t rsp = static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RSP]);
    uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
    EXPECT_EQ(dump.exceptionThread, tid);
    EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(SIGSEGV));
    // The exception address is the instruction pointer saved by getcontext, not si_addr; the fault
    // address 0x1234 appears instead as the single exception parameter.
    EXPECT_EQ(dump.exceptionAddress, rip);
    ASSERT_EQ(dump.parameterCount, 1u);
    EXPECT_EQ(dump.parameters[0], 0x1234u);
    EXPECT_EQ(dump.context.rip, rip);
    EXPECT_EQ(dump.context.rsp, rsp);
    EXPECT_EQ(dump.context.rbp, static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RBP]));
    EXPECT_EQ(dump.context.flags & 0x00100003u, 0x00100003u);

    // The exception's code address lies in this test program's module.
    const test::DumpModule* module = dump.ModuleAt(rip);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->name, SelfPath());
    bool hasLibc = false;
    for (const test::DumpModule& m : dump.modules)
        hasLibc = hasLibc || m.name.find("libc.so") != std::string::npos;
    EXPECT_TRUE(hasLibc);

    // The thread's stack covers the stack pointer and holds this frame's bytes.
    ASSERT_EQ(dump.threads.size(), 1u);
    const test::DumpThread& thread = dump.threads[0];
    EXPECT_EQ(thread.id, tid);
    // The faulting thread's register block and the exception's point at the same RVA, so the
    // context is stored once and shared.
    EXPECT_EQ(thread.context.rva, dump.exceptionContext.rva);
    EXPECT_LE(thread.stackStart, rsp);
    EXPECT_GT(thread.stackStart + thread.stack.size, rsp);
    // The stack copy is bounded by kDumpStackBytes plus kDumpRedZoneBytes, yet must still reach
    // past the stack pointer.
    EXPECT_LE(thread.stack.size, kDumpStackBytes + kDumpRedZoneBytes);
    uint64_t markerAddress = reinterpret_cast<uint64_t>(&marker);
    ASSERT_GE(markerAddress, thread.stackStart);
    ASSERT_LT(markerAddress + 8, thread.stackStart + thread.stack.size);
    uint64_t stored = 0;
    // The marker's file offset is the stack's RVA plus its distance from stackStart: with
    // stackStart 0x7ffc1000, the marker at 0x7ffc1f08 and RVA 0x2000, its bytes sit at file offset
    // 0x2f08.
    std::memcpy(&stored, bytes.data() + thread.stack.rva + (markerAddress - thread.stackStart), 8);
    EXPECT_EQ(stored, 0x1122334455667788u);

    // The memory list holds just the stack range, pointing at the very bytes the thread record
    // names rather than at a second copy.
    ASSERT_EQ(dump.memory.size(), 1u);
    EXPECT_EQ(dump.memory[0].start, thread.stackStart);
    EXPECT_EQ(dump.memory[0].memory.rva, thread.stack.rva);
    EXPECT_EQ(dump.memory[0].memory.size, thread.stack.size);
}

TEST_F(InProcessDump, ASignalWithoutAFaultAddressHasNoParameters) {
    ucontext_t context;
    ASSERT_EQ(getcontext(&context), 0);
    siginfo_t info = {};
    info.si_signo = SIGABRT;
    // A signal raised by tkill, as abort raises it, carries no fault address, so the exception
    // record must have zero parameters.
    info.si_code = SI_TKILL;
    ParsedDump dump;
    ASSERT_NO_THROW(dump = WriteAndParse(SIGABRT, &info, &context));
    EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(SIGABRT));
    EXPECT_EQ(dump.parameterCount, 0u);
}

// A file mapped in pieces the way the loader maps a library (header read-only, code
// executable, data writable) is one module from its first mapping to its last; a file
// mapped without execute permission is no module.
TEST_F(InProcessDump, ModulesSpanTheMappingsOfOneFileAndSkipDataFiles) {
    long page = sysconf(_SC_PAGESIZE);
    // A non-ASCII file name checks that module names come through the dump intact; the reader
    // hands them back as UTF-8.
    std::filesystem::path library = env.root() / "模板.so";
    std::filesystem::path data = env.root() / "data.bin";
    test::WriteFile(library, std::string(static_cast<size_t>(page) * 3, 'L'));
    test::WriteFile(data, std::string(static_cast<size_t>(page), 'D'));
    int libFd = open(library.c_str(), O_RDONLY);
    int dataFd = open(data.c_str(), O_RDONLY);
    ASSERT_GE(libFd, 0);
    ASSERT_GE(dataFd, 0);

    // Reserve a region, then map the three pieces over it at consecutive addresses.
    size_t size = static_cast<size_t>(page) * 4;
    // The fourth page stays an anonymous PROT_NONE mapping after the file's pages, so the module
    // must end after three pages, not four.
    char* region =
        static_cast<char*>(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    ASSERT_NE(mmap(region, page, PROT_READ, MAP_PRIVATE | MAP_FIXED, libFd, 0), MAP_FAILED);
    // A temporary folder mounted without exec rights refuses PROT_EXEC mappings, so the test is
    // skipped instead of failing.
    if (mmap(region + page, page, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_FIXED, libFd, page) ==
        MAP_FAILED) {
        munmap(region, size);
        GTEST_SKIP() << "the temporary folder does not allow executable mappings";
    }
    ASSERT_NE(mmap(region + 2 * page, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, libFd,
                   2 * page),
              MAP_FAILED);
    void* dataMap = mmap(nullptr, page, PROT_READ, MAP_PRIVATE, dataFd, 0);
    ASSERT_NE(dataMap, MAP_FAILED);

    ucontext_t context;
    ASSERT_EQ(getcontext(&context), 0);
    ParsedDump dump;
    // Passing no siginfo checks that the writer still produces a parsable dump without a fault
    // record.
    ASSERT_NO_THROW(dump = WriteAndParse(SIGSEGV, nullptr, &context));

    // Unmapping only after the dump is written keeps the mappings in place while the writer reads
    // them.
    munmap(dataMap, page);
    munmap(region, size);
    close(libFd);
    close(dataFd);

    // Looking up the executable page must give a module from the first mapping to the end of the
    // last: with 4096-byte pages, base is region and size is 12288.
    const test::DumpModule* module = dump.ModuleAt(reinterpret_cast<uint64_t>(region) + page);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->name, library.string());
    EXPECT_EQ(module->base, reinterpret_cast<uint64_t>(region));
    EXPECT_EQ(module->size, static_cast<uint64_t>(page) * 3);
    // The data file, mapped read-only without execute, must not appear under any module name.
    for (const test::DumpModule& m : dump.modules) EXPECT_NE(m.name, data.string());
}

TEST(CrashMessage, CodeAndAddressInLowerCaseHexWithoutLeadingZeros) {
    // Signal 11 prints as "b" and the address as lower-case hex without padding; 0xC0000005 shows
    // that codes wider than a signal number also print whole.
    EXPECT_EQ(FormatCrashMessage(11, 0x55d0c0a1b2f3),
              L"程序发生异常崩溃( code:b address:55d0c0a1b2f3 )");
    EXPECT_EQ(FormatCrashMessage(6, 0), L"程序发生异常崩溃( code:6 address:0 )");
    EXPECT_EQ(FormatCrashMessage(0xC0000005, 0x401000),
              L"程序发生异常崩溃( code:c0000005 address:401000 )");
}

TEST(CrashMessage, TheMessageRunShowsTheBoxOnlyForItsSwitch) {
    // With LUMAT_AUTOCLOSE_MESSAGES set, the box answers by itself and prints "caption: text" to
    // stderr, which is how the capture below sees it.
    setenv("LUMAT_AUTOCLOSE_MESSAGES", "1", 1);
    char program[] = "lumat";
    char flag[] = "--lumat-crash-message";
    char code[] = "b";
    char address[] = "7f00dead";
    char uninstall[] = "/uninstall";
    char* crashArgs[] = {program, flag, code, address, nullptr};
    char* otherArgs[] = {program, uninstall, nullptr};
    char* bare[] = {program, nullptr};

    test::CaptureStderr capture;
    // Only the crash-message switch in argv[1] leads to the box; the other two calls return false
    // and print nothing, since exactly one line is captured.
    EXPECT_FALSE(RunCrashMessageRoad(2, otherArgs));
    EXPECT_FALSE(RunCrashMessageRoad(1, bare));
    // The code and address arguments are shown as given, "b" and "7f00dead", under the caption
    // "except".
    EXPECT_TRUE(RunCrashMessageRoad(4, crashArgs));
    EXPECT_EQ(capture.Text(), "except: 程序发生异常崩溃( code:b address:7f00dead )\n");
    unsetenv("LUMAT_AUTOCLOSE_MESSAGES");
}

TEST(SystemMessageBox, AutoCloseAnswersWithTheDefaultButton) {
    setenv("LUMAT_AUTOCLOSE_MESSAGES", "1", 1);
    struct Case {
        unsigned kind;
        int answer;
    } cases[] = {
        {platform::kMbOk, platform::kIdOk},
        {platform::kMbIconError, platform::kIdOk},
        {platform::kMbYesNo | platform::kMbIconQuestion, platform::kIdYes},
        {platform::kMbYesNo | platform::kMbDefButton2, platform::kIdNo},
    };
    for (const Case& c : cases) {
        test::CaptureStderr capture;
        EXPECT_EQ(platform::ShowSystemMessageBox(L"正文", L"标题", c.kind), c.answer);
        EXPECT_EQ(capture.Text(), "标题: 正文\n");
    }
    unsetenv("LUMAT_AUTOCLOSE_MESSAGES");
}

// The child unsets every display variable and forces the X11 backend, so GTK finds no display; it
// must then print "caption: text" and answer kIdOk even to a Yes/No box, shown by exit code 42.
TEST(SystemMessageBoxDeathTest, WithoutADisplayItPrintsAndAnswersOk) {
    // In a child process: GTK cannot be initialised again once it found no display.
    EXPECT_EXIT(
        {
            unsetenv("LUMAT_AUTOCLOSE_MESSAGES");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("GDK_BACKEND", "x11", 1);
            int answer = platform::ShowSystemMessageBox(L"text", L"caption", platform::kMbYesNo);
            std::exit(answer == platform::kIdOk ? 42 : 1);
        },
        ::testing::ExitedWithCode(42), "caption: text");
}

}  // namespace
}  // namespace lumat::app
