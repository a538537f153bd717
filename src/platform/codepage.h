#pragma once

// Text conversions between wide strings (UTF-32 wchar_t here), UTF-8 and the ANSI code
// page. The ANSI code page of this client is CP936 (GBK): it is used for wire texts exactly
// where the store's servers expect them. File system paths never pass through it.

#include <string>
#include <string_view>

namespace lumat::platform {

enum class CodePage { Ansi, Utf8 };

// The code page number the ANSI conversions stand for.
inline constexpr int kAnsiCodePage = 936;

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// Characters CP936 cannot hold become "?"; bytes that are not valid CP936 become U+FFFD.
std::string WideToAnsi(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);

std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);

// Converts once to the ANSI code page and back, so that characters that code page cannot
// hold arrive as replacement characters.
std::wstring RoundTripThroughAnsi(std::wstring_view text);

enum class ConvStatus { Ok, InvalidArgument, Failed };

// The "with status" variants used by the web request layer: a null input is an invalid
// argument (errno EINVAL), a conversion the code page cannot make is a failure. Input
// lengths are counted up to INT32_MAX characters.
ConvStatus WideToMultiByte(const wchar_t* text, CodePage page, std::string& out);
ConvStatus MultiByteToWide(const char* text, CodePage page, std::wstring& out);

// UTF-16 code units, as the language files and some wire formats carry them.
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);

}  // namespace lumat::platform
