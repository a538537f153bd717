// The one place an exception stopped at the edge between GLib and the library is reported,
// so that every guarded callback logs it the same way (see ui_edge.h).

#include "uilib/ui_edge.h"

#include <glib.h>

namespace DuiLib {

void LogStoppedException(const char* what) noexcept {
    g_warning(
        "uilib: an exception reached a callback of the window library and was stopped "
        "there: %s",
        what != nullptr ? what : "(not a std::exception)");
}

}  // namespace DuiLib
