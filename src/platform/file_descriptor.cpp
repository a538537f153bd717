#include "platform/file_descriptor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lumat::platform {

namespace {

// The one loop behind WriteAll and SendAll; put is the system call that moves one piece.
template <typename Put>
bool PutAll(const void* data, size_t size, Put put) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = put(p, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done == 0) {
            // The kernel took nothing although bytes were offered: asking again would loop
            // for ever, so it counts as an I/O error.
            errno = EIO;
            return false;
        }
        p += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() noexcept {
    if (fd_ < 0)
        return true;
    // Linux frees the descriptor even when close reports an error, so it is never retried.
    return ::close(release()) == 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
    return PutAll(data, size, [fd](const char* p, size_t n) { return ::write(fd, p, n); });
}

bool SendAll(int socket, const void* data, size_t size) {
    return PutAll(data, size,
                  [socket](const char* p, size_t n) { return ::send(socket, p, n, MSG_NOSIGNAL); });
}

}  // namespace lumat::platform
