#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace lumat::app {

// The installation GUID (machine hive, value lmuuid): created once as 32 upper-case hex
// digits, never replaced while present and not empty. Returns the stored value.
std::wstring EnsureInstallationGuid();
// The stored installation GUID, or empty text.
std::wstring ReadInstallationGuid();

// Formats a GUID as "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X".
std::wstring FormatInstallationGuid(uint32_t d1, uint16_t d2, uint16_t d3, const uint8_t d4[8]);

// The operating-system name for statistics, empty when not recognised.
std::wstring OsName();
// 64 or 32: the word size of the running kernel.
unsigned OsBit();

// Opens a web address with the desktop's handler, falling back to xdg-open. Nothing is
// reported back, as nothing can be done about a failure here.
void OpenWebAddress(HWND owner, const std::wstring& address);

struct WindowSize {
    int width = 0;
    int height = 0;
};

// The size a window should measure: its own size, corrected to the desktop's aspect ratio
// when keepAspect is set. desktopRatio is the desktop's height/width.
WindowSize MeasureWindowSize(WindowSize window, bool keepAspect, bool isDesktop,
                             double desktopRatio);

}  // namespace lumat::app
