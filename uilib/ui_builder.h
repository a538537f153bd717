#pragma once

// Builds a control tree from a layout: a file of the current resource archive (or skin
// folder), or XML text starting with "<".

#include "uilib/ui_control.h"

namespace DuiLib {

class CPaintManagerUI;

class CDialogBuilder {
  public:
    // The root control, or null when the layout is missing, not well formed, or has no
    // control. The Window element's settings (size, caption, fonts, defaults, ...) go to the
    // manager. Tags the library does not know are offered to the callback; when it makes
    // nothing, the element and everything inside it are left out.
    CControlUI* Create(const wchar_t* xml, const wchar_t* type = nullptr,
                       IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
};

// A control of a built-in tag ("Button", "VerticalLayout", ...), or null.
CControlUI* CreateBuiltinControl(const wchar_t* tag);

}  // namespace DuiLib
