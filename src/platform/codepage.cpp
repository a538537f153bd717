#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The well-formed UTF-8 sequences: the range a sequence's second byte must lie in, by its
// lead byte (the later bytes are always 0x80 to 0xBF). Lead bytes outside these rows (0x80
// to 0xC1, 0xF5 to 0xFF) never start a character. The narrowed second-byte ranges are what
// keep out overlong forms, the surrogates and code points above U+10FFFF.
struct Utf8Lead {
    unsigned length;
    unsigned char secondLow;
    unsigned char secondHigh;
};

Utf8Lead LeadOf(unsigned char byte) {
    if (byte < 0x80)
        return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2, 0x80, 0xBF};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3, 0x80, 0xBF};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4, 0x80, 0xBF};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Decodes the character at text[pos] and moves pos past it. A sequence that breaks off is
// replaced by one U+FFFD for its longest valid beginning (at least one byte), and decoding
// goes on at the byte that broke it: the "maximal subpart" practice of the Unicode
// standard. Every decision looks only at the bytes of the sequence itself, so a text cut
// between two sequences decodes to the same characters as the whole.
wchar_t DecodeUtf8At(std::string_view text, size_t& pos) {
    constexpr wchar_t kReplacement = 0xFFFD;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    const Utf8Lead rule = LeadOf(lead);
    if (rule.length == 1) {
        ++pos;
        return static_cast<wchar_t>(lead);
    }
    if (rule.length == 0) {
        ++pos;
        return kReplacement;
    }
    uint32_t code = lead & (0x7Fu >> rule.length);
    size_t end = pos + 1;
    for (unsigned k = 1; k < rule.length; ++k, ++end) {
        const unsigned char low = k == 1 ? rule.secondLow : 0x80;
        const unsigned char high = k == 1 ? rule.secondHigh : 0xBF;
        if (end >= text.size() || byte(end) < low || byte(end) > high) {
            pos = end;
            return kReplacement;
        }
        code = (code << 6) | (byte(end) & 0x3Fu);
    }
    pos = end;
    return static_cast<wchar_t>(code);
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

// UTF-8 is coded here rather than through iconv: the decoder must treat broken input the
// same way wherever a text is cut (network pieces, see net/chunk_text.h), which iconv's
// one-byte-at-a-time recovery does not, and the hive and profile files run through these
// two on every read.
std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) out.push_back(DecodeUtf8At(text, pos));
    return out;
}

std::string WideToAnsi(std::wstring_view text) {
    return EncodeWide(text, kAnsiCharset, "?");
}

std::wstring AnsiToWide(std::string_view text) {
    return DecodeToWide(text, kAnsiCharset);
}

bool IsAnsiCharacterPair(unsigned char lead, unsigned char trail) {
    // Asked of the same iconv conversion AnsiToWide runs, once per process for every pair,
    // so that the answer cannot drift from what decoding a whole text does.
    static const std::vector<bool> pairs = [] {
        std::vector<bool> table(256 * 256, false);
        iconv_t cd = iconv_open(kWideCharset, kAnsiCharset);
        if (cd == reinterpret_cast<iconv_t>(-1))
            return table;
        for (unsigned first = 0x80; first <= 0xFF; ++first) {
            for (unsigned second = 0; second <= 0xFF; ++second) {
                char input[2] = {static_cast<char>(first), static_cast<char>(second)};
                char* in = input;
                size_t inLeft = sizeof input;
                wchar_t output[2];
                char* dst = reinterpret_cast<char*>(output);
                size_t dstLeft = sizeof output;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
                table[first * 256 + second] = rc != static_cast<size_t>(-1) && inLeft == 0 &&
                                              dstLeft == sizeof output - sizeof(wchar_t);
            }
        }
        iconv_close(cd);
        return table;
    }();
    return pairs[lead * 256u + trail];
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
    if (page == CodePage::Utf8) {
        out = Utf8ToWide(view);
        return ConvStatus::Ok;
    }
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
