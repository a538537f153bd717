#pragma once

// The resource archive: where layouts and images come from. Either a ZIP archive held in
// memory (traditional PKWARE encryption, opened with its password) or a folder on disk.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct zip zip_t;

namespace DuiLib {

class CResourceArchive {
  public:
    // Copies the bytes, or, with copy false, reads them in place (they must then live as long
    // as the archive: bytes linked into the program). Null when they are not a ZIP archive.
    static std::shared_ptr<CResourceArchive> FromZip(const void* data, size_t size,
                                                     const std::string& password, bool copy = true);
    static std::shared_ptr<CResourceArchive> FromFolder(const std::filesystem::path& folder);
    ~CResourceArchive();
    CResourceArchive(const CResourceArchive&) = delete;
    CResourceArchive& operator=(const CResourceArchive&) = delete;

    // Reads a file by its archive path ("images/a.png"; normalised first). Names match
    // exactly first, then without regard to case, as the skin was written on a system whose
    // file names ignore case. nullopt when missing, unreadable or over 64 MiB.
    std::optional<std::string> Read(const std::string& path) const;
    bool Exists(const std::string& path) const;
    // The names of the archive's entries exactly as stored, in archive order (nothing for a
    // folder), so that a caller can vet a package it did not make before using it.
    std::vector<std::string> EntryNames() const;
    bool IsZip() const { return zip_ != nullptr; }

  private:
    CResourceArchive() = default;
    std::string bytes_;
    zip_t* zip_ = nullptr;
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
};

}  // namespace DuiLib
