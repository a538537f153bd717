#pragma once

// The two diagnostics channels: the debug trace (stderr, only when LUMAT_DEBUG is set) and
// the error log, an append-only text file of dated lines in the data folder.
//
// Format strings follow the C library's wide printf rules: "%ls" takes a wide string and
// "%s" a narrow one (converted through the current locale), and 64-bit values need "%l".

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumat::app {

class CSEHException;

// Both channels format into a buffer of this many wide characters; longer texts are cut.
inline constexpr size_t kDiagFormatChars = 512;
// An error log line, carriage return and line feed included, fits a buffer of this many
// bytes together with a terminating zero.
inline constexpr size_t kErrorLogLineBuffer = 528;

// The catch-site traces: type 1 for a caught CSEHException, type 5 for anything else.
inline constexpr int kTraceTypeSeh = 1;
inline constexpr int kTraceTypeOther = 5;
inline constexpr wchar_t kTraceSehFormat[] = L"Type=%d File=%s Line=%d ExceptCode=%x Address=%lx";
inline constexpr wchar_t kTraceOtherFormat[] = L"Type=%d File=%s Line=%d";

// Formats like vswprintf into at most kDiagFormatChars - 1 characters; a text that does
// not fit is cut, and a format the C library rejects yields what it produced before.
std::wstring FormatDiagText(const wchar_t* format, va_list args);

// Writes the formatted text to stderr, ending it with a line feed unless it has one, when
// LUMAT_DEBUG is set (to anything); otherwise does nothing.
void DebugTrace(const wchar_t* format, ...);

// The catch-site traces; use the macros below so file and line are the catch site's.
void TraceCaughtSeh(const char* file, int line, const CSEHException& e);
void TraceCaughtOther(const char* file, int line);
#define LUMAT_TRACE_SEH(e) ::lumat::app::TraceCaughtSeh(__FILE__, __LINE__, (e))
#define LUMAT_TRACE_CAUGHT() ::lumat::app::TraceCaughtOther(__FILE__, __LINE__)

// Sets the error log file; start-up sets it to the data folder's "err.log". Until it is
// set, entries go to that same file of the current environment's data folder, so that an
// early entry lands where later ones do (or is lost, like any entry, when that folder does
// not exist yet). An empty path goes back to that default.
void SetErrorLogPath(const std::filesystem::path& path);
std::filesystem::path ErrorLogPath();

// Appends one line "[M/D h:m:s]-message\r\n" (local time, no leading zeros, the message in
// CP936 with "?" for what CP936 cannot hold). Each line goes out in one append-mode write,
// so entries from concurrent writers, in this process or another, are never lost or mixed.
// An entry whose file cannot be opened is dropped silently.
void ErrorLog(const wchar_t* format, ...);

// The bytes of one error log line for a message at the given local time, cut on a whole
// character so that it and its CRLF fit kErrorLogLineBuffer with a terminating zero.
std::string BuildErrorLogLine(const std::tm& when, std::wstring_view message);

}  // namespace lumat::app
