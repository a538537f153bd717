#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace lumat::platform {

namespace {

constexpr const char* kWideCharset = "WCHAR_T";
constexpr const char* kAnsiCharset = "GBK";
constexpr const char* kUtf8Charset = "UTF-8";

// Runs iconv over the whole input. Characters the target cannot hold and input bytes that
// are not valid are replaced (by the given replacement) instead of ending the conversion,
// because every caller wants the best text it can get. Returns false when iconv cannot be
// opened at all.
bool Convert(const char* to, const char* from, const char* input, size_t inputBytes,
             size_t inputUnit, const std::string& replacement, std::string& out) {
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    char* in = const_cast<char*>(input);
    size_t inLeft = inputBytes;
    char buffer[4096];
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, sizeof buffer - dstLeft);
        if (rc != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: skip one input unit and write the replacement.
        size_t skip = inLeft < inputUnit ? inLeft : inputUnit;
        in += skip;
        inLeft -= skip;
        out += replacement;
    }
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, sizeof buffer - dstLeft);
    iconv_close(cd);
    return true;
}

std::string EncodeWide(std::wstring_view text, const char* charset, const std::string& repl) {
    std::string out;
    if (text.empty())
        return out;
    Convert(charset, kWideCharset, reinterpret_cast<const char*>(text.data()),
            text.size() * sizeof(wchar_t), sizeof(wchar_t), repl, out);
    return out;
}

std::wstring DecodeToWide(std::string_view text, const char* charset) {
    std::wstring result;
    if (text.empty())
        return result;
    std::string bytes;
    const wchar_t replacement = 0xFFFD;
    std::string repl(reinterpret_cast<const char*>(&replacement), sizeof replacement);
    if (!Convert(kWideCharset, charset, text.data(), text.size(), 1, repl, bytes))
        return result;
    result.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    return result;
}

const char* CharsetOf(CodePage page) {
    return page == CodePage::Ansi ? kAnsiCharset : kUtf8Charset;
}

// Counts characters up to INT32_MAX, as the 32-bit length arguments of the system
// conversions do.
template <typename Char>
size_t BoundedLength(const Char* text) {
    size_t n = 0;
    while (n < static_cast<size_t>(INT32_MAX) && text[n] != 0) ++n;
    return n;
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
    return EncodeWide(text, kUtf8Charset, "\xEF\xBF\xBD");
}

std::wstring Utf8ToWide(std::string_view text) {
    return DecodeToWide(text, kUtf8Charset);
}

std::string WideToAnsi(std::wstring_view text) {
    return EncodeWide(text, kAnsiCharset, "?");
}

std::wstring AnsiToWide(std::string_view text) {
    return DecodeToWide(text, kAnsiCharset);
}

std::string Utf8ToAnsi(std::string_view text) {
    return WideToAnsi(Utf8ToWide(text));
}

std::string AnsiToUtf8(std::string_view text) {
    return WideToUtf8(AnsiToWide(text));
}

std::wstring RoundTripThroughAnsi(std::wstring_view text) {
    return AnsiToWide(WideToAnsi(text));
}

ConvStatus WideToMultiByte(const wchar_t* text, CodePage page, std::string& out) {
    out.clear();
    if (text == nullptr) {
        errno = EINVAL;
        return ConvStatus::InvalidArgument;
    }
    std::wstring_view view(text, BoundedLength(text));
    if (view.empty())
        return ConvStatus::Ok;
    std::string converted;
    if (!Convert(CharsetOf(page), kWideCharset, reinterpret_cast<const char*>(view.data()),
                 view.size() * sizeof(wchar_t), sizeof(wchar_t), "?", converted))
        return ConvStatus::Failed;
    out = std::move(converted);
    return ConvStatus::Ok;
}

ConvStatus MultiByteToWide(const char* text, CodePage page, std::wstring& out) {
    out.clear();
    if (text == nullptr) {
        errno = EINVAL;
        return ConvStatus::InvalidArgument;
    }
    std::string_view view(text, BoundedLength(text));
    if (view.empty())
        return ConvStatus::Ok;
    iconv_t probe = iconv_open(kWideCharset, CharsetOf(page));
    if (probe == reinterpret_cast<iconv_t>(-1))
        return ConvStatus::Failed;
    iconv_close(probe);
    out = DecodeToWide(view, CharsetOf(page));
    return ConvStatus::Ok;
}

std::u16string WideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

}  // namespace lumat::platform
