/*
 * Tests cancellation: a CancelSource hands out tokens, and cancelling runs each registered
 * CancelCallback once. Cancelling also makes each CancelWakeFd readable so that a thread blocked
 * in poll can wake. A default token has no source and can never be cancelled.
 */
#include "platform/cancel.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <optional>
#include <thread>

namespace lumat::platform {
namespace {

bool Readable(int fd) {
    // A zero timeout makes poll only report readiness, without blocking.
    pollfd set{fd, POLLIN, 0};
    return poll(&set, 1, 0) == 1 && (set.revents & POLLIN) != 0;
}

TEST(Cancel, ADefaultTokenCanNeverBeCancelled) {
    CancelToken token;
    EXPECT_FALSE(token.MayBeCancelled());
    EXPECT_FALSE(token.IsCancelled());
    int calls = 0;
    // This callback can never run, and the wake descriptor below is -1 because there is nothing to
    // wake for.
    CancelCallback callback(token, [&] { ++calls; });
    CancelWakeFd wake(token);
    EXPECT_EQ(wake.Fd(), -1);
    EXPECT_EQ(calls, 0);
}

TEST(Cancel, CallbacksRunOnceOnCancelAndAtOnceWhenRegisteredLate) {
    CancelSource source;
    CancelToken token = source.Token();
    EXPECT_TRUE(token.MayBeCancelled());
    int early = 0;
    int gone = 0;
    CancelCallback first(token, [&] { ++early; });
    std::optional<CancelCallback> unregistered;
    unregistered.emplace(token, [&] { ++gone; });
    // Destroying a callback before the cancel unregisters it, so "gone" stays 0.
    unregistered.reset();

    // Only the first Cancel returns true and runs the callbacks.
    EXPECT_TRUE(source.Cancel());
    EXPECT_FALSE(source.Cancel());  // a second cancel runs nothing again
    EXPECT_TRUE(token.IsCancelled());
    EXPECT_EQ(early, 1);
    EXPECT_EQ(gone, 0);

    int late = 0;
    // A callback registered after the cancel runs at once, inside its constructor.
    CancelCallback after(token, [&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(Cancel, TheWakeDescriptorTurnsReadableOnCancelFromAnotherThread) {
    CancelSource source;
    CancelWakeFd wake(source.Token());
    ASSERT_GE(wake.Fd(), 0);
    EXPECT_FALSE(Readable(wake.Fd()));
    std::thread canceller([&] { source.Cancel(); });
    pollfd set{wake.Fd(), POLLIN, 0};
    // Blocks until the other thread cancels; the test's own time-out is the safety net.
    EXPECT_EQ(poll(&set, 1, -1), 1);
    canceller.join();
    EXPECT_TRUE(Readable(wake.Fd()));

    // Made after the cancel: readable from the start.
    CancelWakeFd late(source.Token());
    EXPECT_TRUE(Readable(late.Fd()));
}

}  // namespace
}  // namespace lumat::platform
