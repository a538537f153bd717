#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace lumat::platform {

// Writes bytes to a temporary file beside path, flushes it to disk and renames it over
// path, so that readers see the old file or the new one, never a part. The new file gets
// mode 0600 when private is set, 0644 otherwise. Creates missing parent folders.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         bool privateFile = false);

// The whole file, or nullopt-like false when it cannot be read. Reads at most maxBytes.
bool ReadWholeFile(const std::filesystem::path& path, std::string& out,
                   size_t maxBytes = 64u << 20);

// An exclusive advisory lock (flock) on a lock file beside path, held for the object's
// life; it serialises read-modify-write cycles across threads and processes.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    UniqueFd fd_;
};

}  // namespace lumat::platform
