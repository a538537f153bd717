#pragma once

// The desktop's clipboard for plain text. The text is handed to the desktop's clipboard
// rather than kept by a window, so it stays pasteable after the window that copied it has
// gone (and, where a clipboard manager runs, after the program has ended). Main thread only.

#include <optional>
#include <string>

#include "uilib/ui_defs.h"

namespace DuiLib {

// Puts the text on the clipboard (CF_UNICODETEXT's counterpart); false when there is no
// display or the desktop refused it.
bool SetClipboardText(const std::wstring& text);
// The clipboard's text as the desktop hands it to any program, waiting for the owner's
// answer; empty optional when it holds no text.
std::optional<std::wstring> GetClipboardText();

// The work area (the monitor less panels and docks) of the monitor that holds the point,
// or of the nearest one when no monitor does.
RECT GetMonitorWorkAreaAt(POINT pt);

}  // namespace DuiLib
