/*
 * Turns a monitor DPI into an optional page zoom for the main window and the browser dialog, by
 * dividing by 96 or 120 or by giving fixed factors.
 */
#include "browser/zoom_rules.h"

namespace lumat::browser {

namespace {
float Ratio(int dpi, int base) {
    return static_cast<float>(dpi) / static_cast<float>(base);
}
}  // namespace

std::optional<float> MainWindowZoomFactor(int dpi) {
    if (dpi >= 192 || dpi == 120)
        return Ratio(dpi, 96);
    // Reached only for 168 to 191, so 168 gives 1.4 and 180 gives 1.5.
    if (dpi >= 168)
        return Ratio(dpi, 120);
    return std::nullopt;
}

std::optional<float> BrowserDialogZoomFactor(int dpi) {
    if (dpi >= 192 || dpi == 120)
        return Ratio(dpi, 96);
    // 144 gives 1.2 here (144 / 120), where the main window sets no zoom.
    if (dpi == 144)
        return 1.2f;
    if (dpi == 168)
        return 1.4f;
    return std::nullopt;
}

}  // namespace lumat::browser
