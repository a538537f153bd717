/*
 * Tests the single-instance lock and the raise channel beside it. An InstanceLock takes an flock
 * on a lock file in a private per-user folder. A RaiseListener serves a Unix socket in that
 * folder, through which a later start asks the holder to come forward and hands over its
 * activation token. Each test runs under a TempEnv whose root and runtime folder the expectations
 * are built from. The listener is served from the default GLib main context, so its peers run on
 * std::async threads while this thread pumps that context. Cases that need another user's files
 * run only as root and are skipped otherwise.
 */
#include "platform/instance_lock.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_raise.h"
#include "support/temp_env.h"

namespace lumat::platform {
namespace {

namespace fs = std::filesystem;
using test::TempEnv;
using test::WriteFile;
using State = InstanceLock::State;

// A user id that is not this process's, for files that must look like another user's.
constexpr uid_t kOtherUser = 12345;

// lstat reports a symlink's own mode rather than its target's, and the 07777 mask keeps the
// permission, setuid, setgid and sticky bits. If lstat fails, the zeroed stat makes the result 0.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Makes path look like another user's; only root can, so other runs skip what needs it.
bool GiveToOtherUser(const fs::path& path) {
    // lchown changes a symlink itself rather than its target. It fails for anyone without the
    // right to give files away, and the false return lets the caller skip.
    return lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

// A Unix socket file at path that nobody serves, as a holder that crashed leaves it.
void LeaveDeadSocket(const fs::path& path) {
    // Binding creates the socket file. Closing without unlinking leaves the file with no listener
    // behind it, so a later connect to it is refused.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The value-initialised address keeps its last byte zero, so a path that is too long is cut
    // off but still terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A fatal assertion here returns from this function only; the calling test goes on.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// Runs the default main context, as the running client's main loop does, until the future
// is ready; returns its value.
template <typename T>
T PumpUntilReady(std::future<T>& future) {
    // The future's work needs the listener, which runs only when this thread iterates the context.
    // Blocking on get() alone would stall both sides, so this waits 1 ms at a time and runs one
    // non-blocking iteration between waits.
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return future.get();
}

// Sends raw bytes to the socket as a peer and returns everything answered until the
// listener closes the connection, pumping the main loop meanwhile.
std::string Exchange(const fs::path& socketPath, const std::string& bytes) {
    // The peer's connect and recv block, so they run on another thread. Capturing by reference
    // holds because PumpUntilReady does not return before the lambda has finished.
    auto answer = std::async(std::launch::async, [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        std::string got;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // MSG_NOSIGNAL turns a listener that has already closed into an error return instead
            // of SIGPIPE.
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // Closing the write side gives the listener end-of-input, which is how the cases with
            // no line feed come to an end.
            shutdown(fd, SHUT_WR);
            char buffer[64];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, n);
        }
        // A failed connect also yields an empty string, the same as an unanswered request.
        close(fd);
        return got;
    });
    return PumpUntilReady(answer);
}

TEST(InstanceLock, OneHolderAtATimeAndTheLockEndsWithItsHolder) {
    TempEnv env;
    // Held in an optional so the first holder can be destroyed partway through the test.
    std::optional<InstanceLock> first(std::in_place);
    ASSERT_EQ(first->state(), State::Held) << first->problem();
    EXPECT_EQ(first->folder(), env.runtimeDir() / "lumat");
    EXPECT_EQ(ModeOf(first->folder()), 0700u);
    EXPECT_EQ(ModeOf(first->folder() / kInstanceLockFile), 0600u);
    EXPECT_EQ(first->socketPath(), first->folder() / kInstanceSocketFile);

    // flock belongs to the open file, so a second open in the same process is refused as a
    // second process would be, and learns where the holder's socket is.
    InstanceLock second;
    EXPECT_EQ(second.state(), State::HeldElsewhere);
    EXPECT_EQ(second.socketPath(), first->socketPath());

    // Destroying the holder closes its descriptor, and with it the flock.
    first.reset();
    InstanceLock third;
    EXPECT_EQ(third.state(), State::Held);
    // The file stays; only the lock on it went.
    EXPECT_TRUE(fs::exists(third.folder() / kInstanceLockFile));
}

// The child takes the lock and writes 'H' through the pipe only after it holds it, so the parent's
// checks come strictly after. SIGKILL runs no destructors, yet the kernel releases the flock once
// the child's descriptors close.
TEST(InstanceLock, AHolderThatIsKilledLeavesNoLockBehind) {
    TempEnv env;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        InstanceLock lock;
        char state = lock.state() == State::Held ? 'H' : 'x';
        (void)!write(ready[1], &state, 1);
        // pause blocks until the SIGKILL arrives; _exit follows in case it ever returns, so the
        // child never runs the test's remaining code.
        pause();
        _exit(0);
    }
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'H');
    // The temporary lock is destroyed at the end of the statement, so it does not hold anything
    // itself.
    EXPECT_EQ(InstanceLock().state(), State::HeldElsewhere);
    kill(child, SIGKILL);
    // Waiting for the child makes sure its descriptors are closed before the lock is taken again.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(InstanceLock().state(), State::Held);
}

TEST(InstanceLock, FolderCandidatesFollowTheEnvironment) {
    TempEnv env;
    // The expected order is the runtime folder's lumat, then /tmp/lumat-<euid>, then the cache
    // folder under the root.
    const fs::path tmpFolder = "/tmp/lumat-" + std::to_string(geteuid());
    const fs::path cacheFolder = env.root() / "cache" / "lumat" / "instance";
    auto paths = [] {
        std::vector<fs::path> out;
        for (const InstanceFolderCandidate& c : InstanceFolderCandidates()) out.push_back(c.path);
        return out;
    };
    EXPECT_EQ(paths(), (std::vector<fs::path>{env.runtimeDir() / "lumat", tmpFolder, cacheFolder}));
    // The last candidate is the one that asks for its missing parents to be created.
    EXPECT_TRUE(InstanceFolderCandidates().back().createParents);

    // A runtime folder that is missing, relative, or writable by others is passed over.
    const fs::path shared = env.root() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    // An empty string here stands for an unset variable. The four cases are unset, relative, mode
    // 0777 and nonexistent, and each should drop only the runtime candidate.
    for (const std::string& runtime : {std::string(), std::string("relative/run"), shared.string(),
                                       (env.root() / "missing").string()}) {
        if (runtime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_EQ(paths(), (std::vector<fs::path>{tmpFolder, cacheFolder})) << runtime;
    }
}

TEST(InstanceLock, PrivateFolderRefusesWhatIsNotPrivatelyOurs) {
    TempEnv env;
    const fs::path root = env.root();
    std::string why;

    // With createParents false a missing parent is fatal: "fresh" sits directly in the root, but
    // "x" does not exist, so "x/nested" fails.
    EXPECT_TRUE(OpenPrivateFolder(root / "fresh", false, &why).valid()) << why;
    EXPECT_EQ(ModeOf(root / "fresh"), 0700u);
    EXPECT_TRUE(OpenPrivateFolder(root / "a" / "b" / "deep", true, &why).valid()) << why;
    EXPECT_FALSE(OpenPrivateFolder(root / "x" / "nested", false, &why).valid());

    fs::create_directory(root / "target");
    // The target is itself private, so only the symlink to it is what gets refused.
    fs::permissions(root / "target", fs::perms::owner_all);
    fs::create_directory_symlink(root / "target", root / "link");
    WriteFile(root / "file", "x");
    fs::create_directory(root / "open");
    // Mode 0750: group read and search are enough to count as open to others.
    fs::permissions(root / "open",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"link", "symlink"}, Case{"file", "not a folder"},
                          Case{"open", "open to other users"}}) {
        why.clear();
        EXPECT_FALSE(OpenPrivateFolder(root / c.name, false, &why).valid()) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
    // Refusing changes nothing.
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    // A refused folder keeps its 0750 rather than being tightened.
    EXPECT_EQ(ModeOf(root / "open"), 0750u);

    fs::create_directory(root / "theirs");
    fs::permissions(root / "theirs", fs::perms::owner_all);
    // The checks above have already run; skipping here marks only this remaining case untested.
    if (!GiveToOtherUser(root / "theirs"))
        GTEST_SKIP() << "only root can make a folder another user's; that case is untested";
    EXPECT_FALSE(OpenPrivateFolder(root / "theirs", false, &why).valid());
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
}

// A symlink in the lock file's place makes the lock Unavailable rather than Held or HeldElsewhere.
// The inner scope destroys the lock before the link's target is read back unchanged.
TEST(InstanceLock, ALockFileThatIsNotOursMakesTheLockUnavailable) {
    TempEnv env;
    const fs::path folder = env.runtimeDir() / "lumat";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    WriteFile(env.root() / "elsewhere", "keep");
    fs::create_symlink(env.root() / "elsewhere", folder / kInstanceLockFile);
    {
        InstanceLock lock;
        EXPECT_EQ(lock.state(), State::Unavailable);
        EXPECT_NE(lock.problem().find("symlink"), std::string::npos) << lock.problem();
    }
    EXPECT_EQ(test::ReadFile(env.root() / "elsewhere"), "keep");

    fs::remove(folder / kInstanceLockFile);
    // A plain, empty file this time, so that only its owner differs.
    WriteFile(folder / kInstanceLockFile, "");
    if (!GiveToOtherUser(folder / kInstanceLockFile))
        GTEST_SKIP() << "only root can make a file another user's; that case is untested";
    EXPECT_EQ(InstanceLock().state(), State::Unavailable);
}

// ---- The raise channel ----

struct Holder {
    // Members are built in declaration order and destroyed in reverse. The lock exists before the
    // listener opens, and the listener, with its socket, goes before the lock and the request list
    // it appends to.
    InstanceLock lock;
    std::vector<RaiseRequest> requests;
    std::unique_ptr<RaiseListener> listener;
    std::string why;

    Holder() {
        // Open returns null on failure and leaves the reason in why. The handler appends every
        // accepted request to this object's list.
        listener = RaiseListener::Open(
            lock, [this](const RaiseRequest& r) { requests.push_back(r); }, &why);
    }
};

// A second lock on another thread must find the first held elsewhere and then ask it to raise,
// while this thread pumps so the holder can answer.
RaiseReply AskWhilePumping(const std::string& token, int timeoutMs = 5000) {
    auto reply = std::async(std::launch::async, [&] {
        InstanceLock later;
        EXPECT_EQ(later.state(), State::HeldElsewhere);
        return AskHolderToRaise(later, token, timeoutMs);
    });
    return PumpUntilReady(reply);
}

TEST(RaiseChannel, ALaterStartIsAnsweredAndItsTokenHandedOver) {
    TempEnv env;
    Holder holder;
    ASSERT_NE(holder.listener, nullptr) << holder.why;
    // ModeOf already masked; 0777 also drops setuid, setgid and sticky bits.
    EXPECT_EQ(ModeOf(holder.lock.socketPath()) & 0777, 0600u);

    EXPECT_EQ(AskWhilePumping("startup_id-1_TIME42"), RaiseReply::Answered);
    EXPECT_EQ(AskWhilePumping(""), RaiseReply::Answered);
    // A token that could not be a desktop's is left out rather than sent.
    EXPECT_EQ(AskWhilePumping("two words"), RaiseReply::Answered);
    ASSERT_EQ(holder.requests.size(), 3u);
    EXPECT_EQ(holder.requests[0].activationToken, "startup_id-1_TIME42");
    EXPECT_EQ(holder.requests[1].activationToken, "");
    EXPECT_EQ(holder.requests[2].activationToken, "");

    // The socket goes with the listener, before the lock does.
    const fs::path socketPath = holder.lock.socketPath();
    // Resetting only the listener removes the socket file, while the lock stays held, as the next
    // check shows.
    holder.listener.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath)));
    EXPECT_EQ(InstanceLock().state(), State::HeldElsewhere);
}

TEST(RaiseChannel, OnlyWellFormedRequestsReachTheHandler) {
    TempEnv env;
    Holder holder;
    ASSERT_NE(holder.listener, nullptr) << holder.why;
    const fs::path path = holder.lock.socketPath();
    struct Case {
        std::string sent;
        std::string answer;
        bool handled;
    };
    // A token of exactly kActivationTokenMax characters is accepted; the next case is one
    // character longer and is refused.
    const std::string longToken(kActivationTokenMax, 't');
    const Case cases[] = {
        {"raise\n", "ok\n", true},
        {"raise " + longToken + "\n", "ok\n", true},
        {"raise " + longToken + "t\n", "error\n", false},
        {"raise\n trailing", "ok\n", true},
        {"RAISE\n", "error\n", false},
        {"raised\n", "error\n", false},
        {"raise \n", "error\n", false},
        {"raise a b\n", "error\n", false},
        {"raise tab\there\n", "error\n", false},
        {"raise \x7f\n", "error\n", false},
        {"quit\n", "error\n", false},
        // No line feed before the peer is done: nothing to answer.
        {"raise", "", false},
        // More than a request may be, with no line feed: dropped unanswered.
        {std::string(kRaiseRequestMax + 10, 'r'), "", false},
    };
    // Between the cases: text after the first line feed is ignored, and an empty token after
    // "raise " counts as malformed.
    for (const Case& c : cases) {
        holder.requests.clear();
        // Only 40 characters are echoed, so the oversized case does not flood the failure message.
        EXPECT_EQ(Exchange(path, c.sent), c.answer) << c.sent.substr(0, 40);
        EXPECT_EQ(holder.requests.size(), c.handled ? 1u : 0u) << c.sent.substr(0, 40);
    }
}

TEST(RaiseChannel, ASilentPeerHoldsUpNobody) {
    TempEnv env;
    Holder holder;
    ASSERT_NE(holder.listener, nullptr) << holder.why;
    int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, holder.lock.socketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A few iterations let the listener accept the silent connection before the real request is
    // made.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);

    // The request is answered although the silent connection is still open.
    EXPECT_EQ(AskWhilePumping("x"), RaiseReply::Answered);
    EXPECT_EQ(holder.requests.size(), 1u);
    // The silent peer is let go in the end, unanswered.
    auto closed = std::async(std::launch::async, [silent] {
        char c;
        return recv(silent, &c, 1, 0);
    });
    // recv returning 0 means the listener closed its end. Pumping gives the listener the turns it
    // needs to get there.
    EXPECT_EQ(PumpUntilReady(closed), 0);
    close(silent);
}

TEST(RaiseChannel, AHolderThatDoesNotAnswerStillGetsTheRequestLater) {
    TempEnv env;
    Holder holder;
    ASSERT_NE(holder.listener, nullptr) << holder.why;
    // The holder's loop is busy: nothing pumps while the later start waits.
    {
        InstanceLock later;
        // Nothing pumps during the 200 ms wait, so no answer can come and the ask reports
        // NoAnswer.
        EXPECT_EQ(AskHolderToRaise(later, "late", 200), RaiseReply::NoAnswer);
    }
    EXPECT_TRUE(holder.requests.empty());
    // Once the loop runs again, the request still arrives. This allows up to 50 iterations with a
    // 1 ms sleep each.
    for (int i = 0; i < 50 && holder.requests.empty(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    ASSERT_EQ(holder.requests.size(), 1u);
    EXPECT_EQ(holder.requests[0].activationToken, "late");
}

TEST(RaiseChannel, AHolderWithoutAListenerLeavesALaterStartNothingToWaitFor) {
    TempEnv env;
    InstanceLock holder;
    ASSERT_EQ(holder.state(), State::Held);
    InstanceLock later;
    // With no socket file present the answer is NoListener, not NoAnswer.
    EXPECT_EQ(AskHolderToRaise(later, "", 5000), RaiseReply::NoListener);
    // Nor does a socket that a crashed holder left.
    LeaveDeadSocket(holder.socketPath());
    EXPECT_EQ(AskHolderToRaise(later, "", 5000), RaiseReply::NoListener);
    // Only the lock holder may serve.
    std::string why;
    // This lock is HeldElsewhere, so it cannot open a listener.
    EXPECT_EQ(RaiseListener::Open(
                  later, [](const RaiseRequest&) {}, &why),
              nullptr);
}

TEST(RaiseChannel, ANewHolderReplacesTheSocketACrashedOneLeft) {
    TempEnv env;
    const fs::path folder = env.runtimeDir() / "lumat";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    // The folder is prepared before any lock exists, with a dead socket already in the socket's
    // place.
    LeaveDeadSocket(folder / kInstanceSocketFile);
    Holder holder;
    ASSERT_NE(holder.listener, nullptr) << holder.why;
    EXPECT_EQ(AskWhilePumping(""), RaiseReply::Answered);
    EXPECT_EQ(holder.requests.size(), 1u);
}

TEST(RaiseChannel, WhatIsNotOurSocketInItsPlaceIsLeftAlone) {
    TempEnv env;
    const fs::path folder = env.runtimeDir() / "lumat";
    const fs::path place = folder / kInstanceSocketFile;
    const fs::path target = env.root() / "target";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    WriteFile(target, "keep");

    // A symlink in the socket's place: the listener refuses it, but the lock is still taken.
    fs::create_symlink(target, place);
    {
        Holder holder;
        EXPECT_EQ(holder.listener, nullptr);
        EXPECT_FALSE(holder.why.empty());
        // The lock itself is still this start's: it is the one client, only unreachable.
        EXPECT_EQ(holder.lock.state(), State::Held);
    }
    EXPECT_TRUE(fs::is_symlink(place));
    EXPECT_EQ(test::ReadFile(target), "keep");

    fs::remove(place);
    WriteFile(place, "plain");
    // The temporary Holder is created and destroyed within the expectation.
    EXPECT_EQ(Holder().listener, nullptr);
    EXPECT_EQ(test::ReadFile(place), "plain");

    fs::remove(place);
    LeaveDeadSocket(place);
    if (!GiveToOtherUser(place))
        GTEST_SKIP() << "only root can make a socket another user's; that case is untested";
    // A socket owned by another user is neither used nor removed.
    EXPECT_EQ(Holder().listener, nullptr);
    EXPECT_TRUE(fs::exists(fs::symlink_status(place)));
}

// A valid XDG_ACTIVATION_TOKEN wins. One containing a space is passed over for DESKTOP_STARTUP_ID.
// With nothing usable the result is empty.
TEST(RaiseChannel, TheActivationTokenComesFromTheDesktopsVariables) {
    struct Case {
        const char* wayland;
        const char* x11;
        const char* expected;
    };
    const Case cases[] = {
        {"wl-token", "x11_TIME5", "wl-token"},
        {nullptr, "x11_TIME5", "x11_TIME5"},
        {"bad token", "x11_TIME5", "x11_TIME5"},
        {"", nullptr, ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* value) {
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        set("XDG_ACTIVATION_TOKEN", c.wayland);
        set("DESKTOP_STARTUP_ID", c.x11);
        EXPECT_EQ(ActivationTokenFromEnvironment(), c.expected);
    }
    // The variables are process-wide, so they are cleared to keep them out of later tests.
    unsetenv("XDG_ACTIVATION_TOKEN");
    unsetenv("DESKTOP_STARTUP_ID");
}

}  // namespace
}  // namespace lumat::platform
