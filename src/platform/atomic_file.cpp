/*
 * Writes files by writing a temporary file, syncing it and renaming it over the target, reads
 * whole files up to a byte limit, and takes an exclusive flock on a ".lock" file for as long as a
 * FileLock lives.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file_descriptor.h"

namespace lumat::platform {

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         bool privateFile) {
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    // mkostemp replaces the six X characters in place, so temp then holds the created file's real
    // name.
    std::string temp = path.string() + ".XXXXXX";
    // Close-on-exec from the start: a program the client starts meanwhile must not inherit
    // a half-written settings file.
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid())
        return false;
    ::fchmod(fd.get(), privateFile ? 0600 : 0644);
    // fsync runs before the rename, so the data is on disk before the name points at it.
    bool ok = WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    // fd.close() is called first, so the descriptor is closed even after a failed write.
    ok = fd.close() && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    // On any failure the temporary file is removed and path is left untouched.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& out, size_t maxBytes) {
    out.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    char buffer[65536];
    bool ok = true;
    // Stops at maxBytes without reporting that anything was cut: a 100-byte file with maxBytes 64
    // gives 64 bytes and true.
    while (out.size() < maxBytes) {
        size_t want = std::min(sizeof buffer, maxBytes - out.size());
        ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return ok;
}

FileLock::FileLock(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    std::string lockPath = path.string() + ".lock";
    fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd_.valid()) {
        // flock is retried only on EINTR; any other failure leaves the object without the lock.
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() = default;

}  // namespace lumat::platform
