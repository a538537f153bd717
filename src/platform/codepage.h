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

// Wide characters UTF-8 cannot carry (surrogates, values above U+10FFFF) become U+FFFD.
std::string WideToUtf8(std::wstring_view text);
// Bytes that are not well-formed UTF-8 (stray continuation bytes, C0, C1 and F5 to FF,
// overlong forms, surrogates, code points above U+10FFFF, a sequence cut short) become
// U+FFFD, one for each longest run that began a valid sequence, or for each other byte.
// The result is the same whether a text is decoded whole or cut into pieces at the
// sequence boundaries net/chunk_text.h finds.
std::wstring Utf8ToWide(std::string_view text);

// Characters CP936 cannot hold become "?"; bytes that are not valid CP936 become U+FFFD.
std::string WideToAnsi(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);

// Whether AnsiToWide reads these two bytes as one character. A lead byte whose next byte
// does not complete a character with it becomes U+FFFD alone, and decoding goes on at that
// next byte, which may lead a character of its own.
bool IsAnsiCharacterPair(unsigned char lead, unsigned char trail);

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
