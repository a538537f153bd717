#pragma once

#include <cstddef>
#include <string>

namespace lumat::platform {

// Opens a URI (or a file path) with the desktop's default handler through GIO. Returns
// false when no handler took it.
bool OpenWithDefaultHandler(const std::string& uriOrPath);

// Starts xdg-open for the target without waiting for it; false when it cannot be started.
bool OpenWithXdgOpen(const std::string& uriOrPath);

// The MIME type the desktop's content-type database guesses from a file's first bytes (the
// caller decides how many it sniffs); empty when it has no guess.
std::string GuessMimeType(const void* data, size_t size);

}  // namespace lumat::platform
