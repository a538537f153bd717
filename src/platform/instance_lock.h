#pragma once

// One interactive client per user, decided without asking the display server. The running
// client holds an exclusive flock on a file in a private folder for as long as it runs. The
// kernel drops the lock when the process ends, however it ends, so a lock file left behind by
// a crash never blocks a later start. Beside the lock the holder serves a Unix socket (see
// instance_raise.h) through which a later start asks it to bring its window forward.
//
// The folder is the first usable one of: "lumat" in $XDG_RUNTIME_DIR (taken only when that is
// an absolute path to a folder of the user's that nobody else may write to), /tmp/lumat-<uid>,
// and "lumat/instance" in the user's cache folder. A folder is usable when it is a real
// folder (not a symlink), owned by the user, closed to group and others, and short enough
// for the socket's path to fit a socket address. A folder that exists but fails these tests
// is left untouched and the next one is tried, so a folder planted in /tmp by another user
// costs nothing but the fallback. The choice depends only on the environment, so every start
// of the same user in the same session finds the same lock.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace lumat::platform {

inline constexpr char kInstanceLockFile[] = "instance.lock";
inline constexpr char kInstanceSocketFile[] = "instance.sock";

struct InstanceFolderCandidate {
    std::filesystem::path path;
    bool createParents = false;  // the cache folder may not exist yet; /tmp and the runtime do
};

// The candidate folders, in the order they are tried, from the current environment.
std::vector<InstanceFolderCandidate> InstanceFolderCandidates();

// Opens the private folder dir, creating it (mode 0700) when it is missing; its parent must
// exist unless createParents is set. Returns a descriptor of the folder (O_CLOEXEC), or none,
// with the reason in why, when the folder is a symlink, not a folder, another user's, or open
// to group or others.
UniqueFd OpenPrivateFolder(const std::filesystem::path& dir, bool createParents, std::string* why);

class InstanceLock {
  public:
    enum class State {
        Held,           // this object holds the lock: this is the first instance
        HeldElsewhere,  // another open lock (another process, as a rule) holds it
        Unavailable,    // no usable folder or lock file; problem() says why
    };

    // Finds the folder and tries the lock once, without waiting.
    InstanceLock();
    // Releases the lock, if held.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    // The folder of the lock and the socket; empty when no folder was usable.
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path socketPath() const;
    // A descriptor of the folder, valid while this object lives; -1 when there is none.
    int folderFd() const { return folderFd_.get(); }
    const std::string& problem() const { return problem_; }

  private:
    void TryLock();

    State state_ = State::Unavailable;
    std::filesystem::path folder_;
    UniqueFd folderFd_;
    UniqueFd lockFd_;
    std::string problem_;
};

}  // namespace lumat::platform
