#pragma once

// Scaling of layout units to screen pixels. A layout is written for 96 dots per inch; a
// window at another DPI multiplies every size, position and font by dpi / 96.

#include "uilib/ui_defs.h"

namespace DuiLib {

class CDPI {
  public:
    // Starts at the process-wide DPI (CPaintManagerUI::SetAllDPI), else 96.
    CDPI();

    // The DPI of the primary monitor as the desktop reports it (the X resource Xft.dpi that
    // GTK reads); 96 without a display.
    static int GetMainMonitorDPI();
    // Kept for the callers written against per-monitor awareness: GTK windows always get
    // the desktop's DPI, so there is nothing to switch. Returns true.
    static bool SetDPIAwareness(int awareness);

    int GetDPI() const { return dpi_; }
    // The scale in percent: 100 at 96 DPI, 150 at 144.
    int GetScale() const;
    // Sets the DPI; values below 48 or above 480 are ignored.
    void SetScale(int dpi);

    int Scale(int value) const;
    int ScaleBack(int value) const;
    RECT Scale(RECT rc) const;
    SIZE Scale(SIZE size) const;
    POINT Scale(POINT pt) const;
    RECT ScaleBack(RECT rc) const;
    SIZE ScaleBack(SIZE size) const;

  private:
    int dpi_;
};

// value * numerator / denominator, rounded half away from zero (the Windows MulDiv).
int MulDiv(int value, int numerator, int denominator);

}  // namespace DuiLib
