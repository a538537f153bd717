#pragma once

// Small text helpers the platform files share.

#include <string>
#include <string_view>

namespace lumat::platform {

// Compares without regard to ASCII case, as the registry and profile APIs match names.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// Strips blanks (space, tab, CR) from both ends.
std::wstring_view TrimBlanks(std::wstring_view text);

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(wchar_t c);

}  // namespace lumat::platform
