#pragma once

// The page zoom each window sets on its views, by the primary monitor's DPI. A window sets
// no zoom at all (the page keeps the engine's default) where its rule gives none.

#include <optional>

namespace lumat::browser {

// The main window's rule: 120 or at least 192 gives dpi / 96; from 168 to 191 dpi / 120;
// every other value (96 and 144 among them) no zoom.
std::optional<float> MainWindowZoomFactor(int dpi);

// The web browser dialog's rule: 120 or at least 192 gives dpi / 96; 144 gives 1.2; 168
// gives 1.4; every other value no zoom. It differs from the main window's at 144 and from
// 169 to 191.
std::optional<float> BrowserDialogZoomFactor(int dpi);

}  // namespace lumat::browser
