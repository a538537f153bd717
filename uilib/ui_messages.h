#pragma once

// The window library's own message numbers, apart from its heavier headers, so that the
// client's message table can name them without pulling in the windows.

#include "platform/win_types.h"

namespace DuiLib {

// Posted by a menu window when an item is chosen (see ui_menu.h).
inline constexpr UINT kMenuClickMessage = 1145;

}  // namespace DuiLib
