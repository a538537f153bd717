#pragma once

// A loopback HTTP server that works on raw bytes, for tests that must see the request
// exactly as it crossed the wire (header order, multipart bytes) or must answer in ways a
// full server library will not (stalling, split bodies, chunked replies by hand).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumat::test {

class RawHttpServer {
  public:
    // What to send back for one request: `reply` at once, then, when `hold` is set, wait
    // until Release() (or the server's end) before sending `afterRelease` and closing.
    struct Answer {
        std::string reply;
        bool hold = false;
        std::string afterRelease;
    };
    using Handler = std::function<Answer(const std::string& request)>;

    explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0)
            throw std::runtime_error("socket failed");
        int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0)
            throw std::runtime_error("bind or listen failed");
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        stop_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }

    ~RawHttpServer() {
        Release();
        uint64_t one = 1;
        (void)!write(stop_, &one, sizeof one);
        thread_.join();
        close(listener_);
        close(stop_);
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Every request received so far, as raw bytes (head and body).
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        released_changed_.notify_all();
    }

  private:
    // Waits for the listener or the stop signal; false when the server is ending.
    bool WaitReadable(int fd, int timeoutMs = -1) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
        int ready = poll(fds, 2, timeoutMs);
        return ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
               (fds[1].revents & POLLIN) == 0;
    }

    static void SendAll(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            done += static_cast<size_t>(sent);
        }
    }

    // Reads one request: the head up to the blank line, then Content-Length body bytes.
    std::string ReadRequest(int fd) {
        std::string data;
        char chunk[4096];
        size_t headEnd = std::string::npos;
        size_t wanted = 0;
        for (;;) {
            if (headEnd == std::string::npos) {
                headEnd = data.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    headEnd += 4;
                    wanted = headEnd + ContentLength(data.substr(0, headEnd));
                }
            }
            if (headEnd != std::string::npos && data.size() >= wanted)
                return data;
            if (!WaitReadable(fd, 10000))
                return data;
            ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return data;
            data.append(chunk, static_cast<size_t>(got));
        }
    }

    static size_t ContentLength(const std::string& head) {
        size_t start = 0;
        while (start < head.size()) {
            size_t end = head.find("\r\n", start);
            if (end == std::string::npos)
                break;
            std::string line = head.substr(start, end - start);
            if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
                return std::strtoul(line.c_str() + 15, nullptr, 10);
            start = end + 2;
        }
        return 0;
    }

    void Run() {
        while (WaitReadable(listener_)) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request = ReadRequest(fd);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            Answer answer = handler_(request);
            SendAll(fd, answer.reply);
            if (answer.hold) {
                std::unique_lock<std::mutex> lock(mutex_);
                released_changed_.wait(lock, [this] { return released_; });
                lock.unlock();
                SendAll(fd, answer.afterRelease);
            }
            shutdown(fd, SHUT_WR);
            close(fd);
        }
    }

    Handler handler_;
    int listener_ = -1;
    int stop_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
    std::vector<std::string> requests_;
};

// The head of a raw request split into its request line and header lines, in order.
inline std::vector<std::string> HeadLines(const std::string& request) {
    std::vector<std::string> lines;
    size_t end = request.find("\r\n\r\n");
    std::string head = request.substr(0, end);
    size_t start = 0;
    while (start <= head.size()) {
        size_t next = head.find("\r\n", start);
        if (next == std::string::npos)
            next = head.size();
        lines.push_back(head.substr(start, next - start));
        start = next + 2;
    }
    return lines;
}

inline std::string BodyOf(const std::string& request) {
    size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

}  // namespace lumat::test
