/*
 * Picks a private per-user folder and takes a non-blocking exclusive flock on a lock file inside
 * it. The constructor walks InstanceFolderCandidates in order and skips any whose socket path
 * would not fit. It keeps the first folder that OpenPrivateFolder accepts, then TryLock opens the
 * lock file relative to that folder's descriptor, so a path swapped after the checks cannot
 * redirect it. problem_ holds the reason the last candidate or the lock failed, and is cleared
 * once the lock is held or found held elsewhere. The folder descriptor stays open for the object's
 * life so the raise channel can work relative to it.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace lumat::platform {

namespace {

constexpr char kFolderName[] = "lumat";

// Must be called before anything else can change errno, since the message is read from it here.
std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Unset, empty and relative values all give an empty path, which callers treat as absent.
std::filesystem::path AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // XDG says a relative value is invalid and must be ignored.
    if (value != nullptr && value[0] == '/')
        return value;
    return {};
}

// Example: XDG_CACHE_HOME unset and HOME=/home/u give /home/u/.cache; with both unusable the
// result is empty and the cache candidate is left out.
std::filesystem::path CacheHome() {
    std::filesystem::path cache = AbsoluteEnv("XDG_CACHE_HOME");
    if (!cache.empty())
        return cache;
    std::filesystem::path home = AbsoluteEnv("HOME");
    return home.empty() ? std::filesystem::path() : home / ".cache";
}

// The runtime directory counts only when it is what XDG promises: the user's own folder,
// which nobody else may write to (and so cannot swap our folder inside it).
bool RuntimeDirIsPrivate(const std::filesystem::path& dir) {
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool SocketPathFits(const std::filesystem::path& folder) {
    // sun_path must also hold the terminating NUL, hence the strict comparison; on Linux sun_path
    // is 108 bytes, so the whole socket path may be at most 107.
    return (folder / kInstanceSocketFile).native().size() < sizeof(sockaddr_un{}.sun_path);
}

UniqueFd OpenLockFile(int folderFd, std::string* why) {
    // O_NOFOLLOW refuses a symlink in the lock file's place with ELOOP, and O_NONBLOCK keeps the
    // open from hanging on a FIFO planted there.
    UniqueFd fd(openat(folderFd, kInstanceLockFile,
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        *why = errno == ELOOP ? "the lock file is a symlink" : Errno("opening the lock file");
        return UniqueFd();
    }
    struct stat st {};
    // Checks the descriptor actually opened rather than the path, so the answer cannot change
    // between test and use.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        *why = "the lock file is not a plain file of this user";
        return UniqueFd();
    }
    if ((st.st_mode & 077) != 0)
        fchmod(fd.get(), 0600);
    return fd;
}

}  // namespace

// Order matters, since the first usable folder wins; the /tmp entry is always present, e.g.
// /tmp/lumat-1000 for euid 1000.
std::vector<InstanceFolderCandidate> InstanceFolderCandidates() {
    std::vector<InstanceFolderCandidate> folders;
    std::filesystem::path runtime = AbsoluteEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty() && RuntimeDirIsPrivate(runtime))
        folders.push_back({runtime / kFolderName, false});
    folders.push_back({std::filesystem::path("/tmp") /
                           (std::string(kFolderName) + "-" + std::to_string(geteuid())),
                       false});
    std::filesystem::path cache = CacheHome();
    if (!cache.empty())
        folders.push_back({cache / kFolderName / "instance", true});
    return folders;
}

UniqueFd OpenPrivateFolder(const std::filesystem::path& dir, bool createParents, std::string* why) {
    std::string ignored;
    if (why == nullptr)
        why = &ignored;
    if (createParents) {
        std::error_code ec;
        // Any error is ignored here; a parent still missing then shows up as the mkdir below
        // failing with ENOENT.
        std::filesystem::create_directories(dir.parent_path(), ec);
    }
    // EEXIST is accepted because an existing entry, even a symlink or another user's folder, is
    // judged by the open and fstat below.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = Errno(("making " + dir.string()).c_str());
        return UniqueFd();
    }
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // Linux reports a symlink opened this way as ELOOP or ENOTDIR, depending on what
        // it points to.
        struct stat link {};
        if (errno != ELOOP && errno != ENOTDIR)
            *why = Errno(("opening " + dir.string()).c_str());
        else if (lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            *why = dir.string() + " is a symlink";
        else
            *why = dir.string() + " is not a folder";
        return UniqueFd();
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = dir.string() + " is not a folder";
    } else if (st.st_uid != geteuid()) {
        *why = dir.string() + " belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        *why = dir.string() + " is open to other users";
    } else {
        return fd;
    }
    return UniqueFd();
}

// When no candidate is usable, state_ keeps its Unavailable initializer and problem_ holds the
// last candidate's reason.
InstanceLock::InstanceLock() {
    for (const InstanceFolderCandidate& candidate : InstanceFolderCandidates()) {
        if (!SocketPathFits(candidate.path)) {
            problem_ = candidate.path.string() + " is too long a path for a socket";
            continue;
        }
        folderFd_ = OpenPrivateFolder(candidate.path, candidate.createParents, &problem_);
        if (folderFd_.valid()) {
            folder_ = candidate.path;
            break;
        }
    }
    if (folderFd_.valid())
        TryLock();
}

void InstanceLock::TryLock() {
    lockFd_ = OpenLockFile(folderFd_.get(), &problem_);
    if (!lockFd_.valid()) {
        state_ = State::Unavailable;
        return;
    }
    int rc;
    // A signal arriving during flock only retries it; LOCK_NB means the call never waits for the
    // holder.
    do {
        rc = flock(lockFd_.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state_ = State::Held;
        problem_.clear();
        return;
    }
    // EWOULDBLOCK means another open description of the file holds the lock, usually another
    // running client.
    if (errno == EWOULDBLOCK) {
        state_ = State::HeldElsewhere;
        problem_.clear();
    } else {
        state_ = State::Unavailable;
        problem_ = Errno("locking");
    }
    // Only a held lock keeps the lock file open; the folder descriptor stays either way.
    lockFd_.reset();
}

// Closing the only descriptor of the open lock file releases the lock.
InstanceLock::~InstanceLock() = default;

std::filesystem::path InstanceLock::socketPath() const {
    return folder_.empty() ? std::filesystem::path() : folder_ / kInstanceSocketFile;
}

}  // namespace lumat::platform
