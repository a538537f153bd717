#pragma once

// Ownership of POSIX file descriptors and the one loop that writes a buffer out whole.
// Every descriptor the client opens outside the crash handler is held by a UniqueFd, so it
// is closed on every path out of the scope that opened it; every blocking write of a whole
// buffer goes through WriteAll or SendAll. The crash handler keeps its own raw calls: it
// runs in a signal handler, where only async-signal-safe code may run.

#include <cstddef>
#include <string_view>

namespace lumat::platform {

// Owns one descriptor (or none, -1) and closes it when destroyed. Move-only: the
// descriptor has exactly one owner at a time.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it; the caller owns it from here on.
    int release() noexcept;
    // Closes the descriptor held, if any, and takes fd in its place.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor now and says whether close succeeded. Only a caller that acts on
    // the answer needs this: a file whose data must have reached the disk can still report
    // a write error at close. Closing nothing succeeds.
    bool close() noexcept;

  private:
    int fd_ = -1;
};

// Writes all size bytes to fd, resuming after a partial write and after a signal (EINTR).
// False, with errno set, on the first error, or when the kernel accepts nothing at all.
// Each call hands the kernel as much of the rest as it will take, so a buffer the kernel
// accepts whole (an O_APPEND file, a pipe write of at most PIPE_BUF bytes) goes out in one
// write() call. Not for descriptors in non-blocking mode: EAGAIN is an error here.
bool WriteAll(int fd, const void* data, size_t size);
inline bool WriteAll(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes.data(), bytes.size());
}

// The same for a connected socket, through send() with MSG_NOSIGNAL: a peer that has gone
// gives an EPIPE error instead of a SIGPIPE that would end the process. A send timeout set
// on the socket (SO_SNDTIMEO) ends the loop as an error.
bool SendAll(int socket, const void* data, size_t size);
inline bool SendAll(int socket, std::string_view bytes) {
    return SendAll(socket, bytes.data(), bytes.size());
}

}  // namespace lumat::platform
