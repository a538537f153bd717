#pragma once

#include <filesystem>

#include "devstore/server/context.h"

namespace lumat::devstore {

// Writes the client's servers.ini: [Servers] with every role's base URL and [Tls] CaFile.
// The file is replaced atomically. Returns false when it cannot be written.
bool WriteServersIni(const std::filesystem::path& file, const RoleUrls& urls,
                     const std::filesystem::path& caFile);

}  // namespace lumat::devstore
