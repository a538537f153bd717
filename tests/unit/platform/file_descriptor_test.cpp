// The descriptor owner and the whole-buffer writes, on real pipes and sockets.

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace lumat::platform {
namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

struct Pipe {
    int readFd = -1;
    int writeFd = -1;
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            readFd = ends[0];
            writeFd = ends[1];
        }
    }
};

TEST(UniqueFd, ClosesExactlyWhatItOwnsWhenItsOwnershipEnds) {
    Pipe p;
    ASSERT_GE(p.readFd, 0);
    {
        UniqueFd owner(p.readFd);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), p.readFd);
    }
    EXPECT_FALSE(IsOpen(p.readFd));

    // A moved-from owner holds nothing; the new owner closes the descriptor once.
    UniqueFd first(p.writeFd);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), p.writeFd);
    UniqueFd& alias = second;
    second = std::move(alias);
    EXPECT_TRUE(IsOpen(p.writeFd));
    second = UniqueFd();
    EXPECT_FALSE(IsOpen(p.writeFd));

    // Released descriptors stay open; reset closes the old one and takes the new one.
    Pipe q;
    ASSERT_GE(q.readFd, 0);
    UniqueFd owner(q.readFd);
    EXPECT_EQ(owner.release(), q.readFd);
    EXPECT_FALSE(owner.valid());
    EXPECT_TRUE(IsOpen(q.readFd));
    owner.reset(q.readFd);
    owner.reset(q.writeFd);
    EXPECT_FALSE(IsOpen(q.readFd));
    EXPECT_TRUE(IsOpen(q.writeFd));
    // close() reports the result and leaves the owner empty; closing nothing succeeds.
    EXPECT_TRUE(owner.close());
    EXPECT_FALSE(owner.valid());
    EXPECT_FALSE(IsOpen(q.writeFd));
    EXPECT_TRUE(owner.close());
}

std::atomic<int> g_interruptions{0};

void CountInterruption(int) {
    g_interruptions.fetch_add(1, std::memory_order_relaxed);
}

TEST(WriteAll, ABufferArrivesWholeThroughSignalsAndShortWrites) {
    // Without SA_RESTART a signal makes a blocked write return early: with the bytes it
    // had moved so far, or with EINTR when it had moved none. The reader is slow, so the
    // writer spends its time blocked in write() while another thread keeps signalling it.
    struct sigaction interrupt {};
    struct sigaction previous {};
    interrupt.sa_handler = CountInterruption;
    sigemptyset(&interrupt.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previous), 0);

    std::string sent(4u << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4093);
    Pipe p;
    ASSERT_GE(p.readFd, 0);
    UniqueFd readEnd(p.readFd), writeEnd(p.writeFd);

    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            received.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::atomic<bool> writing{true};
    const pthread_t writer = pthread_self();
    g_interruptions = 0;
    std::thread signaller([&] {
        while (writing) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    bool ok = WriteAll(writeEnd.get(), sent);
    writing = false;
    signaller.join();
    writeEnd.reset();
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(ok) << std::strerror(errno);
    EXPECT_GT(g_interruptions.load(), 0);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(WriteAll, FailuresAreReportedAndAGonePeerRaisesNoSignal) {
    EXPECT_TRUE(WriteAll(-1, "", 0));

    Pipe p;
    ASSERT_GE(p.readFd, 0);
    UniqueFd readEnd(p.readFd), writeEnd(p.writeFd);
    errno = 0;
    EXPECT_FALSE(WriteAll(readEnd.get(), std::string_view("x")));
    EXPECT_EQ(errno, EBADF);

    // SIGPIPE's default action would end this test program; SendAll must get EPIPE instead.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd mine(pair[0]);
    close(pair[1]);
    errno = 0;
    EXPECT_FALSE(SendAll(mine.get(), std::string_view("hello")));
    EXPECT_EQ(errno, EPIPE);

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    ASSERT_TRUE(SendAll(a.get(), std::string_view("hello")));
    char got[8] = {};
    EXPECT_EQ(recv(b.get(), got, sizeof got, 0), 5);
    EXPECT_STREQ(got, "hello");
}

}  // namespace
}  // namespace lumat::platform
