#pragma once

// A small blocking download of a URL into a file, for pictures and other small files whose
// address comes from a server reply.

#include <cstddef>
#include <filesystem>
#include <string>

#include "net/api_request.h"

namespace lumat::net {

inline constexpr size_t kMaxSmallDownloadBytes = 8u << 20;

// Fetches url (http or https only, redirects followed) into target. The bytes go to a
// working file beside target first, which replaces target only when the whole reply came
// with a 2xx status; on any failure target keeps what it had. Returns true on success.
// Cancelling the token ends the download at once, as a failure.
bool DownloadUrlToFile(const std::string& url, const std::filesystem::path& target,
                       const std::filesystem::path& caFile = DefaultCaFile(),
                       size_t maxBytes = kMaxSmallDownloadBytes,
                       const platform::CancelToken& cancel = {});

}  // namespace lumat::net
