/*
 * Keeps the DPI each new CDPI starts from in an atomic, reads the desktop's DPI through GTK, and
 * converts between 96-DPI layout units and pixels with a rounding MulDiv. A CDPI copies the
 * process value once, when constructed, so a later SetProcessDPI leaves existing objects at their
 * old DPI.
 */
#include "uilib/ui_dpi.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cmath>

#include "uilib/ui_dpi_internal.h"

namespace DuiLib {

namespace {
// 0 until CPaintManagerUI::SetAllDPI chooses one for every window of the process.
std::atomic<int> g_processDpi{0};
constexpr int kBaseDpi = 96;
}  // namespace

void SetProcessDPI(int dpi) {
    g_processDpi = dpi;
}
int ProcessDPI() {
    int dpi = g_processDpi;
    // Zero, or a negative value stored earlier, falls back to 96.
    return dpi > 0 ? dpi : kBaseDpi;
}

int MulDiv(int value, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    // Formed in 64 bits so value * numerator cannot overflow before dividing; half the divisor is
    // added to the magnitude first, so MulDiv(1, 3, 2) = 2 and MulDiv(-1, 3, 2) = -2.
    int64_t product = static_cast<int64_t>(value) * numerator;
    int64_t half = std::abs(static_cast<int64_t>(denominator)) / 2;
    int64_t q = (product >= 0) == (denominator > 0)
                    ? (std::abs(product) + half) / std::abs(denominator)
                    : -((std::abs(product) + half) / std::abs(denominator));
    return static_cast<int>(q);
}

CDPI::CDPI() : dpi_(ProcessDPI()) {}

int CDPI::GetMainMonitorDPI() {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr)
        return kBaseDpi;
    // Xft.dpi, which desktops set for their text scaling, reaches GTK as gtk-xft-dpi in
    // 1024ths of a dot per inch; the screen resolution follows it.
    gint xftDpi = -1;
    GtkSettings* settings = gtk_settings_get_for_screen(screen);
    if (settings != nullptr)
        g_object_get(settings, "gtk-xft-dpi", &xftDpi, nullptr);
    if (xftDpi > 0)
        return static_cast<int>(std::lround(xftDpi / 1024.0));
    double resolution = gdk_screen_get_resolution(screen);
    return resolution > 0 ? static_cast<int>(std::lround(resolution)) : kBaseDpi;
}

bool CDPI::SetDPIAwareness(int) {
    return true;
}

int CDPI::GetScale() const {
    return MulDiv(dpi_, 100, kBaseDpi);
}

void CDPI::SetScale(int dpi) {
    if (dpi < 48 || dpi > 480)
        return;
    dpi_ = dpi;
}

int CDPI::Scale(int value) const {
    // At 144 DPI Scale(5) is 7.5, rounded to 8, and ScaleBack(8) is 5.33, rounded to 5.
    return dpi_ == kBaseDpi ? value : MulDiv(value, dpi_, kBaseDpi);
}
int CDPI::ScaleBack(int value) const {
    return dpi_ == kBaseDpi ? value : MulDiv(value, kBaseDpi, dpi_);
}
RECT CDPI::Scale(RECT rc) const {
    // Each edge is scaled on its own, so at 144 DPI {1,0,4,0} becomes {2,0,6,0}, width 4, while
    // Scale(3) is 5.
    return RECT{Scale(rc.left), Scale(rc.top), Scale(rc.right), Scale(rc.bottom)};
}
SIZE CDPI::Scale(SIZE size) const {
    return SIZE{Scale(size.cx), Scale(size.cy)};
}
POINT CDPI::Scale(POINT pt) const {
    return POINT{Scale(pt.x), Scale(pt.y)};
}
RECT CDPI::ScaleBack(RECT rc) const {
    return RECT{ScaleBack(rc.left), ScaleBack(rc.top), ScaleBack(rc.right), ScaleBack(rc.bottom)};
}
SIZE CDPI::ScaleBack(SIZE size) const {
    return SIZE{ScaleBack(size.cx), ScaleBack(size.cy)};
}

}  // namespace DuiLib
