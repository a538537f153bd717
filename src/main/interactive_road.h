#pragma once

// The interactive start of the client: one instance per user, the skin, the main window
// shown maximised and the message loop until the main window quits.

#include <cstddef>

namespace lumat::app {

// Runs the interactive start. The statistics reporter must have its identity already (the
// entry point gives it before calling). Returns the exit code, 0 on every path.
int RunInteractiveRoad();

// The same with the skin archive given (tests give a missing or broken one).
int RunInteractiveRoadWithSkin(const unsigned char* skin, size_t size);

}  // namespace lumat::app
