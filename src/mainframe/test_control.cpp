#include "mainframe/test_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <json/json.h>

#include "uilib/ui_window.h"

namespace lumat::mainframe {

namespace {

// A request line longer than this is refused rather than buffered without end.
constexpr size_t kMaxLine = 4096;
constexpr auto kReplyTimeout = std::chrono::seconds(10);

}  // namespace

void SplitRequest(const std::string& line, std::string& verb, std::string& argument) {
    size_t space = line.find(' ');
    verb = line.substr(0, space);
    argument = space == std::string::npos ? std::string() : line.substr(space + 1);
}

std::string JsonQuote(const std::string& text) {
    return Json::valueToQuotedString(text.c_str());
}

std::unique_ptr<TestControlChannel> TestControlChannel::FromEnvironment(HWND window, UINT message) {
    const char* path = std::getenv(kTestControlVariable);
    if (path == nullptr || *path == '\0')
        return nullptr;
    auto channel = Open(path, window, message);
    if (!channel)
        std::fprintf(stderr, "lumat: cannot listen on %s=%s\n", kTestControlVariable, path);
    return channel;
}

std::unique_ptr<TestControlChannel> TestControlChannel::Open(const std::string& path, HWND window,
                                                             UINT message) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return nullptr;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return nullptr;
    // Only the user who runs the client may connect: the socket is made without any
    // permission for others before it has a name.
    mode_t previous = ::umask(0077);
    int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(listener.get(), 4) != 0)
        return nullptr;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<TestControlChannel>(
        new TestControlChannel(std::move(listener), platform::UniqueFd(wake[0]),
                               platform::UniqueFd(wake[1]), path, window, message));
}

TestControlChannel::TestControlChannel(platform::UniqueFd listener, platform::UniqueFd wakeRead,
                                       platform::UniqueFd wakeWrite, std::string path, HWND window,
                                       UINT message)
    : m_listener(std::move(listener)),
      m_wakeRead(std::move(wakeRead)),
      m_wakeWrite(std::move(wakeWrite)),
      m_path(std::move(path)),
      m_window(window),
      m_message(message) {
    m_thread = std::thread([this] { Serve(); });
}

TestControlChannel::~TestControlChannel() {
    m_stop = true;
    char byte = 1;
    // Should the byte not go (it always fits an empty pipe), m_stop still ends the serving
    // thread at its next wake-up.
    platform::WriteAll(m_wakeWrite.get(), &byte, 1);
    if (m_thread.joinable())
        m_thread.join();
    m_listener.reset();
    ::unlink(m_path.c_str());
}

void TestControlChannel::Serve() {
    while (!m_stop) {
        pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        platform::UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid())
            continue;
        ServeClient(client.get());
    }
}

bool TestControlChannel::WaitForAnswer(std::future<std::string>& answer) const {
    // In short steps, so that a channel closed by the main thread (which would have given
    // the answer) does not keep it waiting.
    // An answer given just before the channel closed (a click that closes the window) is
    // still an answer: readiness is asked before the stop flag.
    auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    for (;;) {
        if (answer.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready)
            return true;
        if (m_stop || std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

void TestControlChannel::ServeClient(int client) {
    std::string buffer;
    char chunk[512];
    while (!m_stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            auto request = std::make_unique<TestControlRequest>();
            request->line = line;
            std::future<std::string> answer = request->reply->get_future();
            std::string reply;
            // The record belongs to the message queue from here on: when the window is
            // gone the queue frees it, and the abandoned promise ends the wait at once.
            if (!DuiLib::PostOwnedMessage(m_window, m_message, 0, std::move(request))) {
                reply = "error no window";
            } else if (!WaitForAnswer(answer)) {
                reply = "error timeout";
            } else {
                try {
                    reply = answer.get();
                } catch (const std::future_error&) {
                    reply = "error no window";
                }
            }
            if (!platform::SendAll(client, reply + "\n"))
                return;
        }
        if (buffer.size() > kMaxLine)
            return;
    }
}

}  // namespace lumat::mainframe
