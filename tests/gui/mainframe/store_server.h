#pragma once

// The store's client web server for the main window's tests: every page the tabs, the login
// hand-over and the customer-service button ask for, on one loopback port that outlives a
// stop, so that a test can take the store away and bring it back. It counts every request
// by its target (path and query) with the moment the first one came, and can hold back one
// page to keep the loading screen up. Every page has a search box (id "search") that records
// the keys it hears in window.keysSeen.

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumat::test {

class StoreServer {
  public:
    StoreServer();
    ~StoreServer();
    StoreServer(const StoreServer&) = delete;
    StoreServer& operator=(const StoreServer&) = delete;

    // Serves on the port (chosen on the first start and kept afterwards).
    void Start();
    // Stops serving: connections to the port are refused until the next start.
    void Stop();
    bool Running() const { return server_ != nullptr; }

    int port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string Base() const;

    // Requests seen for a target such as "/ppt.html" or "/?c=57".
    int Count(const std::string& target) const;
    std::map<std::string, int> Counts() const;
    // When the first request for the target since the last reset came in.
    std::optional<std::chrono::steady_clock::time_point> FirstSeen(const std::string& target) const;
    void ResetCounts();

    // Answers the target only after this many milliseconds (0: at once).
    void Delay(const std::string& target, int ms);

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::chrono::steady_clock::time_point> firstSeen_;
    std::map<std::string, int> delays_;
};

// The process's store server (started by main before the tests run).
StoreServer& Store();

}  // namespace lumat::test
