/*
 * The constructor binds a free loopback port and starts one acceptor thread, and each accepted
 * connection gets its own worker thread running Serve. Serve does the optional handshake, reads
 * one request, records it, asks the handler for a script, plays the steps and closes through
 * Finish. mutex_ guards stopping_, open_, requests_ and workers_. wake_ lets Pause, Drip and Hold
 * end early once the destructor sets stopping_. The destructor unblocks every thread and joins it,
 * so any Hold lasts until the server object goes away.
 */
#pragma once

// A loopback server that answers each connection with a script of raw actions: send
// bytes, pause, drip bytes one at a time, flood with a large body, reset the connection,
// or hold it open until the server ends. It can speak plain HTTP, TLS, or either one on
// the same port (it looks at the first byte: a TLS handshake starts with 0x16). Every
// request received in plain text or inside TLS is kept as raw bytes, so tests can compare
// what the client sent byte for byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumat::test {

// Which fields matter depends on kind: bytes for Send and Drip, ms for Pause and Drip, count for
// Flood.
struct Step {
    enum class Kind { Send, Pause, Drip, Flood, Reset, Hold };
    Kind kind = Kind::Send;
    std::string bytes;
    int ms = 0;
    size_t count = 0;
};

inline Step Send(std::string bytes) {
    return {Step::Kind::Send, std::move(bytes), 0, 0};
}
inline Step Pause(int ms) {
    return {Step::Kind::Pause, {}, ms, 0};
}
// Sends the bytes one at a time with msPerByte between them.
inline Step Drip(std::string bytes, int msPerByte) {
    return {Step::Kind::Drip, std::move(bytes), msPerByte, 0};
}
// Sends count bytes of "x" as fast as the client takes them.
inline Step Flood(size_t count) {
    return {Step::Kind::Flood, {}, 0, count};
}
// Closes with a TCP reset instead of an orderly end.
inline Step Reset() {
    return {Step::Kind::Reset, {}, 0, 0};
}
// Keeps the connection open, saying nothing more, until the server ends.
inline Step Hold() {
    return {Step::Kind::Hold, {}, 0, 0};
}

using Script = std::vector<Step>;

// A complete HTTP/1.1 reply with Content-Length and Connection: close.
inline std::string HttpReply(const std::string& body, const std::string& status = "200 OK",
                             const std::string& extraHeaders = "") {
    // Content-Length is the body's size, so HttpReply("") sends "Content-Length: 0". extraHeaders
    // goes in before the blank line and must end each header with its own CRLF.
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

class ScriptServer {
  public:
    enum class Tls { None, Always, Sniff };
    using Handler = std::function<Script(const std::string& request)>;

    // Throws if the certificate or key fails to load, or if bind or listen fails. cert and key are
    // not read when tls is None.
    explicit ScriptServer(Handler handler, Tls tls = Tls::None,
                          const std::filesystem::path& cert = {},
                          const std::filesystem::path& key = {})
        : handler_(std::move(handler)), tls_(tls) {
        // Writing to a connection the client already closed must fail, not kill the test.
        signal(SIGPIPE, SIG_IGN);
        if (tls_ != Tls::None) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("cannot load the server certificate");
        }
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // sin_port stays zero, so the kernel picks a free port, which getsockname then reads back
        // into port_.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 64) != 0)
            throw std::runtime_error("bind or listen failed");
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The acceptor starts last, so port_ and ctx_ are set before any connection is served.
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    // The order matters. Open sockets are shut down under the lock so blocked reads return, the
    // notify ends Pause, Drip and Hold, and shutting down the listener makes accept4 fail so
    // AcceptLoop sees stopping_. The acceptor is joined before the workers because it is the only
    // thread that appends to workers_.
    ~ScriptServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            for (int fd : open_) shutdown(fd, SHUT_RDWR);
        }
        wake_.notify_all();
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (std::thread& worker : workers_) worker.join();
        close(listener_);
        if (ctx_)
            SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    // The scheme is used verbatim, so a test can pass "HTTPS" in capitals.
    std::string Url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Widens char by char, which is correct only for ASCII paths.
    std::wstring WideUrl(const std::string& path, const std::string& scheme = "http") const {
        std::string url = Url(path, scheme);
        return std::wstring(url.begin(), url.end());
    }

    // Returns a copy taken under the lock. Requests are in the order their reading finished, which
    // need not be the order of connecting.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Connections accepted, and TLS handshakes that did not complete.
    int connections() const { return connections_; }
    // Counted only once SSL_accept returns, which can be after the client has already gone.
    int failedHandshakes() const { return failedHandshakes_; }

  private:
    // One connection, plain or TLS.
    struct Peer {
        int fd = -1;
        SSL* ssl = nullptr;
        // For TLS, an error and a clean close both become -1, while plain recv gives 0 on close.
        // ReadRequest treats any value up to 0 as the end.
        ssize_t Read(char* buffer, size_t size) {
            if (ssl) {
                int got = SSL_read(ssl, buffer, static_cast<int>(size));
                return got > 0 ? got : -1;
            }
            return recv(fd, buffer, size, 0);
        }
        // Loops because send and SSL_write may take only part of the data. Any error stops the
        // script.
        bool Write(const char* data, size_t size) {
            while (size > 0) {
                ssize_t sent = ssl ? SSL_write(ssl, data, static_cast<int>(size))
                                   : send(fd, data, size, MSG_NOSIGNAL);
                if (sent <= 0)
                    return false;
                data += sent;
                size -= static_cast<size_t>(sent);
            }
            return true;
        }
    };

    // A failed accept is retried unless stopping_ is set. Each fd is counted and put in open_
    // under the lock before its worker starts, so the destructor can always shut it down.
    void AcceptLoop() {
        for (;;) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_)
                    return;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                close(fd);
                return;
            }
            ++connections_;
            open_.insert(fd);
            workers_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    // True if the full time passed, false if stopping_ was set first, which ends the script.
    bool WaitFor(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    }

    void Serve(int fd) {
        // The five-second receive limit keeps a client that never finishes its request from
        // holding a worker in ReadRequest forever.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        Peer peer{fd, nullptr};
        bool useTls = tls_ == Tls::Always;
        if (tls_ == Tls::Sniff) {
            unsigned char first = 0;
            // MSG_PEEK leaves the byte in place for the handshake or ReadRequest. A failed peek,
            // such as from a client that already closed, falls back to plain.
            useTls = recv(fd, &first, 1, MSG_PEEK) == 1 && first == 0x16;
        }
        bool reset = false;
        if (useTls) {
            peer.ssl = SSL_new(ctx_);
            SSL_set_fd(peer.ssl, fd);
            // After a failed handshake nothing is recorded in requests_ and the handler is not
            // called.
            if (SSL_accept(peer.ssl) != 1) {
                ++failedHandshakes_;
                ERR_clear_error();
                Finish(peer, false);
                return;
            }
        }
        // Recorded before the handler runs, even when the read ended early with a partial or empty
        // request.
        std::string request = ReadRequest(peer);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        Script script = handler_(request);
        for (const Step& step : script) {
            bool going = true;
            switch (step.kind) {
                case Step::Kind::Send:
                    going = peer.Write(step.bytes.data(), step.bytes.size());
                    break;
                case Step::Kind::Pause:
                    going = WaitFor(step.ms);
                    break;
                case Step::Kind::Drip:
                    for (char c : step.bytes) {
                        // Waits after every byte, including the last, so ten bytes at 1000 ms take
                        // about ten seconds.
                        if (!(going = peer.Write(&c, 1) && WaitFor(step.ms)))
                            break;
                    }
                    break;
                case Step::Kind::Flood: {
                    // Writes in 64 KiB blocks, and the last block may be shorter. 100u << 20 bytes
                    // is exactly 1600 blocks.
                    std::string block(64 * 1024, 'x');
                    for (size_t left = step.count; going && left > 0;) {
                        size_t n = std::min(left, block.size());
                        going = peer.Write(block.data(), n);
                        left -= n;
                    }
                    break;
                }
                // Any steps after a Reset are never run.
                case Step::Kind::Reset:
                    reset = true;
                    going = false;
                    break;
                // Blocks until the destructor sets stopping_. Steps after a Hold are never run.
                case Step::Kind::Hold: {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wake_.wait(lock, [this] { return stopping_; });
                    going = false;
                    break;
                }
            }
            if (!going)
                break;
        }
        Finish(peer, reset);
    }

    void Finish(Peer& peer, bool reset) {
        if (reset) {
            // SO_LINGER with a zero timeout makes the close send a RST instead of a FIN.
            linger hard{1, 0};
            setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        } else if (peer.ssl) {
            SSL_shutdown(peer.ssl);
        } else {
            // Half-closes the write side, so the client sees the end of the reply while it can
            // still send.
            shutdown(peer.fd, SHUT_WR);
        }
        if (peer.ssl)
            SSL_free(peer.ssl);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Removed from open_ before close, so the destructor never shuts down an fd number the
            // kernel has already reused.
            open_.erase(peer.fd);
        }
        close(peer.fd);
    }

    // The head up to the blank line, then Content-Length body bytes.
    static std::string ReadRequest(Peer& peer) {
        std::string data;
        char chunk[4096];
        size_t headEnd = std::string::npos;
        size_t wanted = 0;
        for (;;) {
            if (headEnd == std::string::npos &&
                (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                headEnd += 4;
                wanted = headEnd + ContentLength(data.substr(0, headEnd));
            }
            if (headEnd != std::string::npos && data.size() >= wanted)
                return data;
            ssize_t got = peer.Read(chunk, sizeof chunk);
            if (got <= 0)
                return data;
            data.append(chunk, static_cast<size_t>(got));
        }
    }

    // The header is searched without regard to case in a lowered copy, then parsed with strtoul at
    // the same offset in the original. The offsets line up because tolower keeps the length.
    // strtoul skips spaces after the colon, and a missing header gives 0.
    static size_t ContentLength(const std::string& head) {
        static const char kName[] = "\r\ncontent-length:";
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find(kName);
        return at == std::string::npos
                   ? 0
                   : std::strtoul(head.c_str() + at + sizeof kName - 1, nullptr, 10);
    }

    Handler handler_;
    Tls tls_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::set<int> open_;
    std::vector<std::string> requests_;
    // These counters are atomic so tests can read them without taking mutex_.
    std::atomic<int> connections_{0};
    std::atomic<int> failedHandshakes_{0};
};

}  // namespace lumat::test
