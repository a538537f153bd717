#pragma once

#include <string>

namespace lumat::platform {

// Opens a URI (or a file path) with the desktop's default handler through GIO. Returns
// false when no handler took it.
bool OpenWithDefaultHandler(const std::string& uriOrPath);

// Starts xdg-open for the target without waiting for it; false when it cannot be started.
bool OpenWithXdgOpen(const std::string& uriOrPath);

}  // namespace lumat::platform
