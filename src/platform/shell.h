#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lumat::platform {

// Opens a URI (or a file path) with the desktop's default handler through GIO. Returns
// false when no handler took it; error, when given, then receives GIO's reason.
bool OpenWithDefaultHandler(const std::string& uriOrPath, std::string* error = nullptr);

// Called on the main context when an xdg-open started here ends: its exit status (0 when it
// handed the target on), or -1 when it did not exit normally.
using XdgOpenExit = std::function<void(int status)>;

// Starts xdg-open for the target without waiting for it; false when it cannot be started.
// The child is reaped from the main context (which must be running for that), and onExit,
// when given, hears how it ended.
bool OpenWithXdgOpen(const std::string& uriOrPath, XdgOpenExit onExit = {});

// The MIME type the desktop's content-type database guesses from a file's first bytes (the
// caller decides how many it sniffs); empty when it has no guess.
std::string GuessMimeType(const void* data, size_t size);

}  // namespace lumat::platform
