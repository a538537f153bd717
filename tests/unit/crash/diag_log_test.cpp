/*
 * Tests the diagnostic logging pieces. BuildErrorLogLine is checked for its date prefix, CP936
 * conversion and byte-length cut, and FormatDiagText for its 511-character cut. ErrorLog's file is
 * checked for creation, appending, its fallback path, silent drops and concurrent writers.
 * DebugTrace and the catch-site trace macros are checked to print only while LUMAT_DEBUG is set.
 * The file tests point the log at a fresh data folder in SetUp and reset it in TearDown; stderr
 * output is read back through CaptureStderr.
 */
#include "app/diag_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "app/crash.h"
#include "platform/codepage.h"
#include "support/temp_env.h"
#include "unit/crash/capture_stderr.h"

namespace lumat::app {
namespace {

using test::ReadFile;
using test::TempEnv;
using test::WriteFile;

// Sets or clears an environment variable for one test.
class ScopedEnv {
  public:
    // A null value unsets the variable; the old value is copied out because setenv may invalidate
    // the pointer getenv returned, and had_ lets the destructor tell "empty" from "absent".
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        had_ = std::getenv(name) != nullptr;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; these tests pass string
    // literals.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Only month, day and time are filled; year and the other fields stay zero, and the month is
// shifted to tm's zero-based count, so Time(1, ...) sets tm_mon 0.
std::tm Time(int month, int day, int hour, int minute, int second) {
    std::tm t = {};
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// One error log line, as the regular expression of its format.
const std::regex kLogLine(
    R"(\[(1[0-2]|[1-9])/([1-9]|[12][0-9]|3[01]) ([0-9]|1[0-9]|2[0-3]):([0-9]|[1-5][0-9]):([0-9]|[1-5][0-9]|60)\]-([^\r\n]*)\r\n)");

// Splits on CRLF and keeps each terminator, so "a\r\nb" gives {"a\r\n", "b"}, and a final line
// without CRLF stays separate and then fails kLogLine.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 2 - start));
        start = end + 2;
    }
    return lines;
}

TEST(ErrorLogLine, DateWithoutLeadingZerosThenMessageAndCrlf) {
    EXPECT_EQ(BuildErrorLogLine(Time(1, 5, 3, 4, 9), L"hello"), "[1/5 3:4:9]-hello\r\n");
    EXPECT_EQ(BuildErrorLogLine(Time(12, 31, 23, 59, 58), L""), "[12/31 23:59:58]-\r\n");
}

TEST(ErrorLogLine, MessageIsCp936WithQuestionMarksForWhatItCannotHold) {
    // The emoji, which CP936 cannot hold, becomes a single '?', while the CJK character keeps its
    // two bytes.
    EXPECT_EQ(BuildErrorLogLine(Time(3, 1, 0, 0, 0), L"a😀b中"), "[3/1 0:0:0]-a?b\xd6\xd0\r\n");
}

TEST(ErrorLogLine, LongLinesAreCutOnWholeCharactersAndKeepTheirCrlf) {
    const std::string prefix = "[1/5 3:4:9]-";  // 12 bytes: 513 bytes of room for text
    // textBytes is the byte count expected after the cut: "ab" plus 255 two-byte characters makes
    // 512, since a 256th would reach 514 and overrun the 513 bytes of room.
    struct Case {
        std::wstring message;
        size_t textBytes;
    } cases[] = {
        {std::wstring(600, L'a'), 513},         {std::wstring(513, L'a'), 513},
        {std::wstring(300, L'中'), 512},  // the 257th character would need 514 bytes
        {L"a" + std::wstring(300, L'中'), 513}, {L"ab" + std::wstring(300, L'中'), 512},
    };
    for (const Case& c : cases) {
        std::string line = BuildErrorLogLine(Time(1, 5, 3, 4, 9), c.message);
        SCOPED_TRACE(c.message.size());
        // The whole line, CRLF included, must stay below kErrorLogLineBuffer.
        EXPECT_LT(line.size(), kErrorLogLineBuffer);
        ASSERT_EQ(line.size(), prefix.size() + c.textBytes + 2);
        EXPECT_EQ(line.substr(0, prefix.size()), prefix);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        std::string text = line.substr(prefix.size(), c.textBytes);
        // The expected text is a prefix of the full conversion, so the cut may only drop
        // characters from the end.
        std::string expected = platform::WideToAnsi(c.message).substr(0, c.textBytes);
        EXPECT_EQ(text, expected);
        // A whole number of characters: converting back gives no replacement character.
        EXPECT_EQ(platform::AnsiToWide(text).find(L'\uFFFD'), std::wstring::npos);
    }
}

TEST(DiagFormat, CutsAt511Characters) {
    // FormatDiagText takes a va_list, so a variadic lambda builds one; the second case shows %ls
    // taking a wide string and %s a narrow one.
    auto format = [](const wchar_t* f, ...) {
        va_list args;
        va_start(args, f);
        std::wstring text = FormatDiagText(f, args);
        va_end(args);
        return text;
    };
    std::wstring longText(600, L'x');
    EXPECT_EQ(format(L"%ls", longText.c_str()), std::wstring(511, L'x'));
    EXPECT_EQ(format(L"code %d %ls %s", 7, L"中", "file.cpp"), L"code 7 中 file.cpp");
}

class ErrorLogFile : public ::testing::Test {
  protected:
    // The data folder is created first because, as the drop test shows, the log does not create
    // missing folders.
    void SetUp() override {
        std::filesystem::create_directories(env.dataFolder());
        path = env.dataFolder() / "err.log";
        SetErrorLogPath(path);
    }
    // Resetting to an empty path restores the default location, so later tests do not write into
    // this test's folder.
    void TearDown() override { SetErrorLogPath({}); }

    TempEnv env;
    std::filesystem::path path;
};

TEST_F(ErrorLogFile, CreatesThenAppendsLinesOfTheLogFormat) {
    ErrorLog(L"CURL Error CODE: %d", 7);
    ErrorLog(L"GetStringFromUrl except.");
    ErrorLog(L"%ls", L"模板😀");
    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 3u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLogLine)) << lines[0];
    EXPECT_EQ(m[6], "CURL Error CODE: 7");
    ASSERT_TRUE(std::regex_match(lines[1], m, kLogLine)) << lines[1];
    EXPECT_EQ(m[6], "GetStringFromUrl except.");
    ASSERT_TRUE(std::regex_match(lines[2], m, kLogLine)) << lines[2];
    // The emoji has no CP936 form, so the message ends in '?' after the converted CJK text.
    EXPECT_EQ(m[6], platform::WideToAnsi(L"模板") + "?");

    // The date is today's, in local time.
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    std::string today =
        "[" + std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + " ";
    EXPECT_EQ(lines[0].substr(0, today.size()), today);
}

TEST_F(ErrorLogFile, KeepsWhatTheFileHeld) {
    WriteFile(path, "earlier\r\n");
    ErrorLog(L"next");
    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier\r\n");
    EXPECT_TRUE(std::regex_match(lines[1], kLogLine));
}

// An entry is lost when its file cannot be opened, with no exception: a missing folder is not
// created, and a path naming a folder leaves that folder empty.
TEST_F(ErrorLogFile, AnEntryWhoseFileCannotBeOpenedIsDroppedSilently) {
    std::filesystem::path missingFolder = env.root() / "no-such-folder" / "err.log";
    SetErrorLogPath(missingFolder);
    ErrorLog(L"lost");
    EXPECT_FALSE(std::filesystem::exists(missingFolder.parent_path()));

    std::filesystem::path folder = env.root() / "a-folder";
    std::filesystem::create_directories(folder);
    SetErrorLogPath(folder);
    ErrorLog(L"lost too");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // The next entry to a good path is written as usual.
    SetErrorLogPath(path);
    ErrorLog(L"kept");
    EXPECT_EQ(Lines(ReadFile(path)).size(), 1u);
}

TEST_F(ErrorLogFile, BeforeAPathIsSetEntriesGoToTheDataFoldersErrLog) {
    // An empty path makes ErrorLogPath fall back to err.log in the data folder, and ErrorLog
    // writes there.
    SetErrorLogPath({});
    EXPECT_EQ(ErrorLogPath(), env.dataFolder() / "err.log");
    ErrorLog(L"early");
    std::vector<std::string> lines = Lines(ReadFile(env.dataFolder() / "err.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kLogLine));
}

TEST_F(ErrorLogFile, ConcurrentWritersLoseNoEntryAndMixNoLines) {
    // The run makes 8 × 200 = 1600 entries, each carrying 100 two-byte characters, so every write
    // is over 200 bytes long.
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i)
                ErrorLog(L"writer %d entry %d %ls", t, i, std::wstring(100, L'中').c_str());
        });
    }
    for (std::thread& w : writers) w.join();

    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries));
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLogLine)) << line;
        std::string text = m[6];
        // The key runs from the start to the space after the entry number, e.g. "writer 3 entry
        // 17"; 1600 distinct keys show no entry was lost or doubled.
        seen.insert(text.substr(0, text.find(' ', text.find("entry") + 6)));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEntries));
}

TEST(DebugTrace, WritesToStderrOnlyWhenLumatDebugIsSet) {
    {
        ScopedEnv debug("LUMAT_DEBUG", nullptr);
        test::CaptureStderr capture;
        DebugTrace(L"quiet %d", 1);
        EXPECT_EQ(capture.Text(), "");
    }
    {
        ScopedEnv debug("LUMAT_DEBUG", "1");
        test::CaptureStderr capture;
        // A newline is added when the text lacks one and not added again when the format already
        // ends in one.
        DebugTrace(L"loud %d %ls", 2, L"中");
        DebugTrace(L"ended\n");
        EXPECT_EQ(capture.Text(), "loud 2 中\nended\n");
    }
}

TEST(DebugTrace, CatchSiteTracesNameTheFileWithoutItsFolderAndTheLine) {
    ScopedEnv debug("LUMAT_DEBUG", "1");
    CSEHException::Record record;
    record.code = 0xC0000005;
    record.address = 0x7ff612345678;
    CSEHException fault(record.code, record, CSEHException::Context{});

    test::CaptureStderr capture;
    // __LINE__ + 1 names the next line, where the macro expands, and Line= in the trace must match
    // it.
    int sehLine = __LINE__ + 1;
    LUMAT_TRACE_SEH(fault);
    int otherLine = __LINE__ + 1;
    LUMAT_TRACE_CAUGHT();
    // The SEH trace is Type=1 and the generic catch Type=5; File is the base name only, and the
    // code and address print in lower-case hex.
    EXPECT_EQ(capture.Text(), "Type=1 File=diag_log_test.cpp Line=" + std::to_string(sehLine) +
                                  " ExceptCode=c0000005 Address=7ff612345678\n"
                                  "Type=5 File=diag_log_test.cpp Line=" +
                                  std::to_string(otherLine) + "\n");
}

}  // namespace
}  // namespace lumat::app
