// Crashes a real program (the crash helper, which starts like the client) and reads what
// the crash left behind: the minidump in the data folder, and the crash message that the
// separate message process printed (LUMAT_AUTOCLOSE_MESSAGES makes it print, not wait).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_env.h"
#include "unit/crash/minidump_reader.h"

extern char** environ;

namespace lumat::test {
namespace {

constexpr uint64_t kTestFaultAddress = 0x10;
constexpr size_t kStackBytes = 32 * 1024;
constexpr size_t kRedZoneBytes = 128;

struct HelperRun {
    pid_t pid = 0;
    int status = 0;
    std::string err;  // the stderr of the helper and of every process it started
};

// Runs the helper with extra environment variables and collects its stderr until every
// process holding the pipe (the helper and the message process it starts) has closed it.
HelperRun RunHelper(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& extra) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (extra.count(name) == 0 && name != "LUMAT_TEST_CRASH" &&
            name != "LUMAT_AUTOCLOSE_MESSAGES")
            envStrings.push_back(entry);
    }
    for (const auto& [name, value] : extra) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings = {LUMAT_CRASH_HELPER};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    HelperRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&run.pid, LUMAT_CRASH_HELPER, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start the crash helper");
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.err.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    waitpid(run.pid, &run.status, 0);
    return run;
}

std::string CrashLine(uint32_t code, uint64_t address) {
    std::ostringstream line;
    line << "except: 程序发生异常崩溃( code:" << std::hex << code << " address:" << address
         << " )\n";
    return line.str();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class CrashCapture : public ::testing::Test {
  protected:
    std::filesystem::path DumpPath() const { return env.dataFolder() / "Error.tmp"; }

    HelperRun Crash(const std::string& how, std::map<std::string, std::string> extra = {}) {
        extra["LUMAT_TEST_CRASH"] = how;
        extra["LUMAT_AUTOCLOSE_MESSAGES"] = "1";
        return RunHelper({}, extra);
    }

    ParsedDump ReadDump() {
        bytes = ReadFile(DumpPath());
        return ParseMinidump(bytes);
    }

    // The helper program's module in the dump.
    const DumpModule* HelperModule(const ParsedDump& dump) {
        std::string helper = std::filesystem::canonical(LUMAT_CRASH_HELPER).string();
        for (const DumpModule& m : dump.modules)
            if (m.name == helper)
                return &m;
        return nullptr;
    }

    // Checks what every dump of a crash in the helper holds: the streams, a code address in
    // the helper, and a crashing thread whose context and stack agree with the exception.
    void ExpectCoherentDump(const ParsedDump& dump, uint32_t signo) {
        EXPECT_EQ(dump.version & 0xFFFF, 0xA793u);
        for (uint32_t stream : {3u, 4u, 5u, 6u, 7u, 15u}) EXPECT_EQ(dump.streams.count(stream), 1u);
        EXPECT_EQ(dump.architecture, 9);
        EXPECT_EQ(dump.platformId, 0x8201u);
        EXPECT_GE(dump.processors, 1);
        EXPECT_EQ(dump.exceptionCode, signo);
        EXPECT_EQ(dump.context.rip, dump.exceptionAddress);
        ASSERT_EQ(dump.threads.size(), 1u);
        EXPECT_EQ(dump.threads[0].id, dump.exceptionThread);
        EXPECT_EQ(dump.threads[0].context.rva, dump.exceptionContext.rva);
        EXPECT_GT(dump.threads[0].stack.size, 0u);
        EXPECT_LE(dump.threads[0].stack.size, kStackBytes + kRedZoneBytes);
        ASSERT_EQ(dump.memory.size(), 1u);
        EXPECT_EQ(dump.memory[0].start, dump.threads[0].stackStart);
    }

    // True when some aligned word of the crashing thread's stack points into the module:
    // the return addresses of the frames that led to the crash.
    bool StackHoldsAddressIn(const ParsedDump& dump, const DumpModule& module) {
        const DumpThread& thread = dump.threads[0];
        std::string stack = bytes.substr(thread.stack.rva, thread.stack.size);
        for (size_t at = 0; at + 8 <= stack.size(); at += 8) {
            uint64_t word;
            std::memcpy(&word, stack.data() + at, 8);
            if (module.Contains(word))
                return true;
        }
        return false;
    }

    TempEnv env;
    std::string bytes;
};

TEST_F(CrashCapture, AFaultOnTheMainThreadWritesADumpAndStartsTheMessage) {
    ASSERT_FALSE(std::filesystem::exists(env.dataHome()));
    HelperRun run = Crash("segv");
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);

    // The data folder did not exist; the crash handler made it.
    ASSERT_TRUE(std::filesystem::exists(DumpPath())) << run.err;
    struct stat info = {};
    ASSERT_EQ(stat(DumpPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ParsedDump dump;
    ASSERT_NO_THROW(dump = ReadDump());
    ExpectCoherentDump(dump, SIGSEGV);
    EXPECT_EQ(dump.exceptionThread, static_cast<uint32_t>(run.pid));
    EXPECT_EQ(dump.processId, static_cast<uint32_t>(run.pid));
    ASSERT_EQ(dump.parameterCount, 1u);
    EXPECT_EQ(dump.parameters[0], kTestFaultAddress);

    const DumpModule* helper = HelperModule(dump);
    ASSERT_NE(helper, nullptr);
    EXPECT_TRUE(helper->Contains(dump.exceptionAddress));
    const DumpThread& thread = dump.threads[0];
    EXPECT_LE(thread.stackStart, dump.context.rsp);
    EXPECT_GT(thread.stackStart + thread.stack.size, dump.context.rsp);
    EXPECT_TRUE(StackHoldsAddressIn(dump, *helper));

    // One message process ran, with the dump's code and address.
    EXPECT_EQ(Count(run.err, CrashLine(SIGSEGV, dump.exceptionAddress)), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "except: "), 1u) << run.err;
}

TEST_F(CrashCapture, EachCrashReplacesTheLastDump) {
    WriteFile(DumpPath(), std::string(3 * 1024 * 1024, 'x'));
    HelperRun first = Crash("segv");
    ASSERT_TRUE(WIFSIGNALED(first.status));
    ParsedDump firstDump;
    ASSERT_NO_THROW(firstDump = ReadDump());
    std::string firstBytes = bytes;
    EXPECT_LT(firstBytes.size(), 3u * 1024 * 1024);
    EXPECT_EQ(firstBytes.find(std::string(4096, 'x')), std::string::npos);

    HelperRun second = Crash("abort");
    ASSERT_TRUE(WIFSIGNALED(second.status));
    EXPECT_EQ(WTERMSIG(second.status), SIGABRT);
    ParsedDump secondDump;
    ASSERT_NO_THROW(secondDump = ReadDump());
    ExpectCoherentDump(secondDump, SIGABRT);
    EXPECT_EQ(secondDump.exceptionThread, static_cast<uint32_t>(second.pid));
    EXPECT_EQ(secondDump.parameterCount, 0u);
    EXPECT_NE(bytes, firstBytes);
    // Not appended: the file starts with the second dump and holds nothing of the first.
    EXPECT_EQ(firstDump.exceptionCode, static_cast<uint32_t>(SIGSEGV));
    EXPECT_EQ(Count(second.err, CrashLine(SIGABRT, secondDump.exceptionAddress)), 1u) << second.err;
}

TEST_F(CrashCapture, AFaultOnAWorkerThreadIsACrashOfThatThread) {
    HelperRun run = Crash("segv-thread");
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    ParsedDump dump;
    ASSERT_NO_THROW(dump = ReadDump());
    ExpectCoherentDump(dump, SIGSEGV);
    EXPECT_NE(dump.exceptionThread, static_cast<uint32_t>(run.pid));
    EXPECT_EQ(dump.processId, static_cast<uint32_t>(run.pid));
    const DumpModule* helper = HelperModule(dump);
    ASSERT_NE(helper, nullptr);
    EXPECT_TRUE(helper->Contains(dump.exceptionAddress));
    EXPECT_LE(dump.threads[0].stackStart, dump.context.rsp);
    EXPECT_GT(dump.threads[0].stackStart + dump.threads[0].stack.size, dump.context.rsp);
    EXPECT_EQ(Count(run.err, CrashLine(SIGSEGV, dump.exceptionAddress)), 1u) << run.err;
}

// The handler runs on its alternate stack, so even a thread with no stack left is dumped.
TEST_F(CrashCapture, AStackOverflowIsCaught) {
    HelperRun run = Crash("stack-overflow");
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    ParsedDump dump;
    ASSERT_NO_THROW(dump = ReadDump());
    ExpectCoherentDump(dump, SIGSEGV);
    const DumpModule* helper = HelperModule(dump);
    ASSERT_NE(helper, nullptr);
    EXPECT_TRUE(helper->Contains(dump.exceptionAddress));
    // The stack pointer left the stack: what was taken is the top of the stack above it.
    const DumpThread& thread = dump.threads[0];
    EXPECT_GE(thread.stackStart + kRedZoneBytes, dump.context.rsp);
    EXPECT_LE(thread.stackStart + thread.stack.size, dump.context.rsp + kStackBytes);
    EXPECT_TRUE(StackHoldsAddressIn(dump, *helper));
    EXPECT_EQ(Count(run.err, CrashLine(SIGSEGV, dump.exceptionAddress)), 1u) << run.err;
}

TEST_F(CrashCapture, AStackOverflowOnAWorkerWithItsSignalStackIsCaught) {
    HelperRun run = Crash("stack-overflow-thread");
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    ParsedDump dump;
    ASSERT_NO_THROW(dump = ReadDump());
    ExpectCoherentDump(dump, SIGSEGV);
    EXPECT_NE(dump.exceptionThread, static_cast<uint32_t>(run.pid));
    const DumpModule* helper = HelperModule(dump);
    ASSERT_NE(helper, nullptr);
    EXPECT_TRUE(helper->Contains(dump.exceptionAddress));
    EXPECT_EQ(Count(run.err, CrashLine(SIGSEGV, dump.exceptionAddress)), 1u) << run.err;
}

// An exception nothing catches, and a failed allocation (whose handler throws the integer
// 1), are traced and end in the crash path with SIGABRT.
TEST_F(CrashCapture, UncaughtThrowsAreTracedThenDumped) {
    struct Case {
        const char* how;
        const char* trace;
    } cases[] = {
        {"throw", "Unhandled exception: test crash\n"},
        {"new-fail", "Unhandled exception: 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's operator new reports a failed allocation itself and never
        // calls the new handler.
        if (std::string(c.how) == "new-fail")
            continue;
#endif
        std::filesystem::remove(DumpPath());
        HelperRun run = Crash(c.how, {{"LUMAT_DEBUG", "1"}});
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
        EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
        EXPECT_EQ(Count(run.err, c.trace), 1u) << run.err;
        ParsedDump dump;
        ASSERT_NO_THROW(dump = ReadDump());
        ExpectCoherentDump(dump, SIGABRT);
        EXPECT_EQ(Count(run.err, CrashLine(SIGABRT, dump.exceptionAddress)), 1u) << run.err;
    }
}

TEST_F(CrashCapture, WithoutAPlaceForTheDumpTheMessageIsStillShown) {
    // A file where the data folder should be: neither the folder nor the dump can be made.
    WriteFile(env.dataFolder(), "in the way");
    HelperRun run = Crash("segv");
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_TRUE(std::filesystem::is_regular_file(env.dataFolder()));
    EXPECT_EQ(Count(run.err, "except: 程序发生异常崩溃( code:b address:"), 1u) << run.err;
}

// The message run shows the box and exits; it never crashes on purpose, and a crash in it
// would not be dumped, so it cannot replace the dump it reports.
TEST_F(CrashCapture, TheMessageRunOnlyShowsTheMessage) {
    HelperRun run = RunHelper({"--lumat-crash-message", "b", "401000"},
                              {{"LUMAT_TEST_CRASH", "segv"}, {"LUMAT_AUTOCLOSE_MESSAGES", "1"}});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.err, "except: 程序发生异常崩溃( code:b address:401000 )\n");
    EXPECT_FALSE(std::filesystem::exists(DumpPath()));
}

}  // namespace
}  // namespace lumat::test
