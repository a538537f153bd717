#include "app/diag_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>

#include "app/crash.h"
#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/folders.h"

namespace lumat::app {

namespace {

std::mutex g_logPathMutex;
std::optional<std::filesystem::path> g_logPath;

const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    return base;
}

// The number of bytes of the CP936 character that starts at text[i]: a lead byte in
// 0x81..0xFE opens a two-byte character, anything else stands alone.
size_t Cp936CharBytes(std::string_view text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < text.size())
        return 2;
    return 1;
}

}  // namespace

std::wstring FormatDiagText(const wchar_t* format, va_list args) {
    wchar_t buffer[kDiagFormatChars] = {};
    if (format == nullptr)
        return {};
    // On overflow or a conversion error the C library returns -1 and may leave the buffer
    // unterminated; the zero-filled buffer and the last slot keep it a string.
    std::vswprintf(buffer, kDiagFormatChars, format, args);
    buffer[kDiagFormatChars - 1] = L'\0';
    return buffer;
}

void DebugTrace(const wchar_t* format, ...) {
    if (std::getenv("LUMAT_DEBUG") == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::wstring text = FormatDiagText(format, args);
    va_end(args);
    std::string bytes = platform::WideToUtf8(text);
    if (bytes.empty() || bytes.back() != '\n')
        bytes += '\n';
    platform::WriteAll(STDERR_FILENO, bytes);
}

void TraceCaughtSeh(const char* file, int line, const CSEHException& e) {
    DebugTrace(kTraceSehFormat, kTraceTypeSeh, BaseName(file), line, e.code(),
               static_cast<unsigned long>(e.record().address));
}

void TraceCaughtOther(const char* file, int line) {
    DebugTrace(kTraceOtherFormat, kTraceTypeOther, BaseName(file), line);
}

void SetErrorLogPath(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(g_logPathMutex);
    if (path.empty())
        g_logPath.reset();
    else
        g_logPath = path;
}

std::filesystem::path ErrorLogPath() {
    {
        std::lock_guard<std::mutex> lock(g_logPathMutex);
        if (g_logPath)
            return *g_logPath;
    }
    return platform::UserDataHome() / "lumat" / "err.log";
}

std::string BuildErrorLogLine(const std::tm& when, std::wstring_view message) {
    char prefix[64];
    int prefixBytes = std::snprintf(prefix, sizeof prefix, "[%d/%d %d:%d:%d]-", when.tm_mon + 1,
                                    when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    if (prefixBytes < 0)
        prefixBytes = 0;
    std::string line(prefix, static_cast<size_t>(prefixBytes));
    std::string text = platform::WideToAnsi(message);
    size_t room = kErrorLogLineBuffer - 1 - line.size() - 2;
    if (text.size() > room) {
        size_t keep = 0;
        while (keep < text.size()) {
            size_t next = keep + Cp936CharBytes(text, keep);
            if (next > room)
                break;
            keep = next;
        }
        text.resize(keep);
    }
    line += text;
    line += "\r\n";
    return line;
}

void ErrorLog(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring message = FormatDiagText(format, args);
    va_end(args);

    std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    std::string line = BuildErrorLogLine(local, message);

    std::filesystem::path path = ErrorLogPath();
    platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd.valid())
        return;
    // The whole line goes to the kernel in one call: with O_APPEND a regular file takes it
    // in one write, so lines that several threads or processes append at once never
    // interleave. WriteAll resumes only if the kernel cut the write short (a signal, a full
    // disk), where keeping the rest of the line beats losing it.
    platform::WriteAll(fd.get(), line);
}

}  // namespace lumat::app
