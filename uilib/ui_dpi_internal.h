#pragma once

namespace DuiLib {

// The DPI every new window starts with: the value given to CPaintManagerUI::SetAllDPI, or
// 96 before any.
void SetProcessDPI(int dpi);
int ProcessDPI();

}  // namespace DuiLib
