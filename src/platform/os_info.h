#pragma once

#include <optional>
#include <string>

namespace lumat::platform {

// The statistics name of a Windows version (major.minor), or nullopt for any version the
// server does not know.
std::optional<std::wstring> WindowsVersionName(unsigned major, unsigned minor);

// The name this client reports for the running system. On Linux it is "Linux".
std::wstring CurrentOsName();

// The running kernel's word size: 64 on a 64-bit kernel, 32 otherwise.
unsigned KernelBitness();

}  // namespace lumat::platform
