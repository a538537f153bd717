/*
 * Compares wide text without regard to ASCII case, trims blanks and reads hex digits. Only A to Z
 * fold, so EqualsNoCase(L"Key", L"kEY") holds while other letters must match exactly.
 */
#include "platform/text_util.h"

namespace lumat::platform {

namespace {
wchar_t AsciiLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c;
}
bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r';
}
}  // namespace

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// The result views the caller's text, which must outlive it; all-blank text yields an empty view.
std::wstring_view TrimBlanks(std::wstring_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

int HexDigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

}  // namespace lumat::platform
