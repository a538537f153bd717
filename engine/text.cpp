// Text conversions between the engine's wide (UTF-32) and narrow (UTF-8) texts, and the
// quoting of texts placed into injected scripts.

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "engine/engine_internal.h"

namespace wke_engine {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point as UTF-8. Values above U+10FFFF and surrogate halves become U+FFFD first,
// so the output is always well-formed. Example: U+00E9 is below 0x800, so it takes two bytes,
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string WideToUtf8(const wchar_t* text, size_t length) {
    std::string out;
    if (!text)
        return out;
    // One byte per character is only a lower bound, since non-ASCII characters take two to four
    // bytes.
    out.reserve(length);
    // Each wchar_t is taken as a whole code point, so a surrogate pair in the wide text is not
    // joined; each half becomes U+FFFD.
    for (size_t i = 0; i < length; ++i) AppendUtf8(out, static_cast<char32_t>(text[i]));
    return out;
}

// Measures up to the terminating null and converts that many characters, so the null itself is not
// copied.
std::string WideToUtf8(const wchar_t* text) {
    if (!text)
        return {};
    size_t length = 0;
    while (text[length] != 0) ++length;
    return WideToUtf8(text, length);
}

// Malformed sequences become U+FFFD one byte at a time, so no input is ever dropped
// silently or read past its end.
std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        size_t extra = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        // The sequence needs bytes up to index i+extra. Past the end means it is truncated.
        if (i + extra >= n) {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // The check on min rejects overlong forms. Example: 0xC0 0x80 decodes to 0, below 0x80, so
        // 0xC0 becomes U+FFFD. The 0x80 after it is then seen as a stray byte and also becomes
        // U+FFFD.
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return out;
}

// Returns the text as a double-quoted JavaScript literal, so it can be pasted into script source
// whole.
std::string JsStringLiteral(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '<':
                // Keeps a literal from ever reading as markup if a script is embedded.
                out += "\\u003c";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    // U+2028 and U+2029 end a line inside older JavaScript string literals.
    for (const char* sep : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        size_t at = 0;
        while ((at = out.find(sep, at)) != std::string::npos) {
            out.replace(at, 3, sep[2] == '\xA8' ? "\\u2028" : "\\u2029");
            at += 6;
        }
    }
    out += '"';
    return out;
}

// Returns 16 bytes from getrandom as 32 lowercase hex digits. Short reads and EINTR are retried,
// and any other failure aborts through g_error.
std::string NewToken() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            g_error("node.so: no random bytes for the page bridge");
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0xF];
    }
    return token;
}

}  // namespace wke_engine
