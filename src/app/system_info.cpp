/*
 * Gathers machine facts for the client: the installation GUID in the machine registry hive, the OS
 * name and kernel word size. It also opens a web address and fits a window to the desktop's aspect
 * ratio. EnsureInstallationGuid reads first and creates and stores a value only when that read
 * gives empty text.
 */
#include "app/system_info.h"

#include <cwchar>

#include "app/settings.h"
#include "platform/codepage.h"
#include "platform/guid.h"
#include "platform/os_info.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace lumat::app {

std::wstring FormatInstallationGuid(uint32_t d1, uint16_t d2, uint16_t d3, const uint8_t d4[8]) {
    // Forty wide characters hold the 32 hex digits and the terminator, so the formatted text
    // always fits.
    wchar_t text[40];
    std::swprintf(text, 40, L"%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", d1, d2, d3, d4[0],
                  d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
    return text;
}

std::wstring ReadInstallationGuid() {
    std::wstring value;
    platform::RegGetString(platform::Hive::LocalMachine, reg::kGuidKey, reg::kLmuuid, value);
    return value;
}

std::wstring EnsureInstallationGuid() {
    std::wstring value = ReadInstallationGuid();
    if (!value.empty())
        return value;
    platform::Guid guid;
    if (platform::CreateGuid(guid))
        value = FormatInstallationGuid(guid.data1, guid.data2, guid.data3, guid.data4);
    platform::RegSetString(platform::Hive::LocalMachine, reg::kGuidKey, reg::kLmuuid, value);
    return value;
}

std::wstring OsName() {
    return platform::CurrentOsName();
}

unsigned OsBit() {
    return platform::KernelBitness();
}

void OpenWebAddress(HWND, const std::wstring& address) {
    std::string target = platform::WideToUtf8(address);
    if (!platform::OpenWithDefaultHandler(target))
        platform::OpenWithXdgOpen(target);
}

WindowSize MeasureWindowSize(WindowSize window, bool keepAspect, bool isDesktop,
                             double desktopRatio) {
    if (!keepAspect || isDesktop)
        return window;
    // A zero side gives no ratio, so such a window counts as square (1.0).
    double ratio = (window.width == 0 || window.height == 0)
                       ? 1.0
                       : double(window.height) / double(window.width);
    if (ratio == desktopRatio)
        return window;
    // A tall desktop keeps the width and derives the height; otherwise the height is kept and the
    // width derived. For 800x600 with desktopRatio 0.5625, the ratio 0.75 differs, so width
    // becomes 600 / 0.5625 = 1066 after truncation.
    if (desktopRatio > 1.0)
        window.height = static_cast<int>(window.width * desktopRatio);
    else if (desktopRatio > 0.0)
        window.width = static_cast<int>(window.height / desktopRatio);
    return window;
}

}  // namespace lumat::app
