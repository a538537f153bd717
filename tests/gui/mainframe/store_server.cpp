/*
 * Serves a generated HTML page for any GET path on loopback, from one cpp-httplib server running
 * on its own thread. For each request, the handler records a count per target and the steady-clock
 * time of its first arrival. It then sleeps for any delay set for that exact target before
 * answering. One mutex guards these maps, shared by the handler, the queries and the reset. Start
 * binds and launches the thread; Stop halts and joins it but keeps port_, so a later Start binds
 * the same port again.
 */
#include "store_server.h"

#include <chrono>
#include <stdexcept>

namespace lumat::test {

namespace {

// A page with its title and a coloured band, so that screenshots show which page is up, and
// a search box like the store's, whose keydown handler keeps every key it sees in
// window.keysSeen. window.widthAtParse keeps the width the page had while it was read.
std::string PageFor(const std::string& path) {
    // The page is built from req.path, which has no query, so "/?c=57" and "/?c=58" get the same
    // page though they are counted apart.
    std::string title = "store " + path;
    return "<!doctype html><html><head><meta charset='utf-8'><title>" + title +
           "</title></head><body style='margin:0;font-family:sans-serif'>"
           "<div style='background:#2f6bff;color:#fff;padding:24px;font-size:28px'>" +
           title +
           "</div><p style='padding:24px'>A page of the test store.</p>"
           "<input id='search' type='search' placeholder='search'"
           " style='margin:0 24px;width:320px;height:32px;font-size:16px'>"
           "<script>window.widthAtParse = innerWidth; window.keysSeen = [];"
           "document.getElementById('search').addEventListener('keydown',"
           " function (e) { window.keysSeen.push(e.key); });</script></body></html>";
}

}  // namespace

StoreServer::StoreServer() = default;

StoreServer::~StoreServer() {
    Stop();
}

void StoreServer::Start() {
    // A Start while already serving does nothing.
    if (server_)
        return;
    auto server = std::make_unique<httplib::Server>();
    server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        int delay = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[req.target];
            // try_emplace leaves an existing entry alone, so only the first request's time is kept
            // until ResetCounts.
            firstSeen_.try_emplace(req.target, std::chrono::steady_clock::now());
            auto found = delays_.find(req.target);
            if (found != delays_.end())
                delay = found->second;
        }
        // The sleep runs after the lock is released, so a held-back page does not block other
        // requests or the queries.
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        res.set_header("Cache-Control", "no-cache");
        res.set_content(PageFor(req.path), "text/html; charset=utf-8");
    });
    // On the first start, any free port is taken and remembered; later starts insist on that port
    // and throw if it is busy.
    if (port_ == 0) {
        port_ = server->bind_to_any_port("127.0.0.1");
    } else if (!server->bind_to_port("127.0.0.1", port_)) {
        throw std::runtime_error("the store's port is taken");
    }
    if (port_ <= 0)
        throw std::runtime_error("no port for the store");
    // The thread captures the raw pointer because the unique_ptr is moved into server_; the object
    // itself stays put.
    httplib::Server* raw = server.get();
    server_ = std::move(server);
    // The socket listens from the bind on: connections made before the thread runs wait in
    // its backlog.
    thread_ = std::thread([raw] { raw->listen_after_bind(); });
}

void StoreServer::Stop() {
    if (!server_)
        return;
    // stop() makes listen_after_bind return, so the join can finish; the server is reset only
    // after the thread is gone.
    server_->stop();
    if (thread_.joinable())
        thread_.join();
    server_.reset();
}

std::string StoreServer::Base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

int StoreServer::Count(const std::string& target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts_.find(target);
    return found == counts_.end() ? 0 : found->second;
}

std::map<std::string, int> StoreServer::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

std::optional<std::chrono::steady_clock::time_point> StoreServer::FirstSeen(
    const std::string& target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = firstSeen_.find(target);
    if (found == firstSeen_.end())
        return std::nullopt;
    return found->second;
}

void StoreServer::ResetCounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.clear();
    firstSeen_.clear();
}

void StoreServer::Delay(const std::string& target, int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A delay of zero or less removes the entry, so the target is answered at once.
    if (ms > 0)
        delays_[target] = ms;
    else
        delays_.erase(target);
}

StoreServer& Store() {
    // Built on first use and destroyed at exit, where the destructor's Stop joins the thread.
    static StoreServer server;
    return server;
}

}  // namespace lumat::test
