#pragma once

// Starting a program the client downloaded (a companion tool's installer, the tool itself)
// and waiting for it in a way that can be called off: a window that closes must not stay
// behind an installer the user left open.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/cancel.h"

namespace lumat::platform {

// Starts program with the given arguments (the program's path is its own first argument; a
// bare name is looked up in PATH),
// in the client's environment, without a shell. The child keeps running on its own; -1 when
// it could not be started.
pid_t SpawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts the program and forgets it: it is reaped without anyone waiting for it. True when
// it started.
bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args);

enum class ProcessWait {
    Exited,     // the process ended (exitCode holds its status)
    Cancelled,  // the token was cancelled first; the process keeps running
    Failed,     // pid is not a child of this process
};

// Waits for a child of SpawnProgram to end, or for the token to be cancelled, whichever
// comes first; a cancel wakes the wait at once. A process left running on cancel is reaped
// by nobody until the client ends, which is when a cancel happens.
ProcessWait WaitForProcess(pid_t pid, const CancelToken& cancel, int* exitCode = nullptr);

// The words of a command-line text, split at blanks and tabs; double quotes group words
// with blanks in them and are removed. No shell expansion of any kind.
std::vector<std::string> SplitCommandLine(const std::string& text);

}  // namespace lumat::platform
