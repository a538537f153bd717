#include "platform/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace lumat::platform {

CancelCallback::CancelCallback(const CancelToken& token, std::function<void()> onCancel)
    : callback_(token.token_, std::move(onCancel)) {}

CancelWakeFd::CancelWakeFd(const CancelToken& token) {
    if (!token.MayBeCancelled())
        return;
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0)
        return;
    const int fd = fd_;
    callback_.emplace(token, [fd] {
        const uint64_t one = 1;
        // The counter only has to be non-zero; a full counter is readable already.
        (void)!write(fd, &one, sizeof one);
    });
}

CancelWakeFd::~CancelWakeFd() {
    // The callback writes to the descriptor: it is unregistered (or waited for) first.
    callback_.reset();
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace lumat::platform
