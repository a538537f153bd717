#pragma once

// The window library: everything a window of the client needs, in one include.

#include "uilib/ui_builder.h"
#include "uilib/ui_clipboard.h"
#include "uilib/ui_control.h"
#include "uilib/ui_controls.h"
#include "uilib/ui_defs.h"
#include "uilib/ui_dpi.h"
#include "uilib/ui_easing.h"
#include "uilib/ui_manager.h"
#include "uilib/ui_menu.h"
#include "uilib/ui_wait.h"
#include "uilib/ui_window.h"
#include "uilib/ui_window_impl.h"
#include "uilib/wke_webkit.h"
