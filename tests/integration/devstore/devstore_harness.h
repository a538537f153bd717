#pragma once

// Runs the real lumat-devstore program for a test and talks to it with libcurl, as the
// client does: a child process on free loopback ports with its own state folder, its
// console read line by line, and the servers.ini it writes parsed for the roles' URLs.

#include <json/json.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumat::test {

class DevStore {
  public:
    // Starts the program with --state stateDir --write-servers-ini stateDir/servers.ini and
    // the extra arguments, and waits for its "ready" line. Throws when it does not come.
    explicit DevStore(std::filesystem::path stateDir, std::vector<std::string> extraArgs = {});
    ~DevStore();
    DevStore(const DevStore&) = delete;
    DevStore& operator=(const DevStore&) = delete;

    // Sends the signal and waits for the exit; returns the exit status (-1 when killed by
    // a signal).
    int Stop(int signal);
    bool running() const { return pid_ > 0; }

    // Base URL of a role by its servers.ini key: "Store", "Api", "Stats", ...
    std::string Url(const std::string& key) const;
    const std::filesystem::path& stateDir() const { return stateDir_; }
    std::filesystem::path serversIni() const { return stateDir_ / "servers.ini"; }
    std::filesystem::path caFile() const;
    std::map<std::string, std::string> ServersIniValues() const;

    // The console lines so far; WaitForLine waits until one contains the text.
    std::vector<std::string> Lines() const;
    // Only lines from index `from` on count, so a test can wait for what follows its request.
    std::optional<std::string> WaitForLine(const std::string& contains, int timeoutMs = 5000,
                                           size_t from = 0) const;

  private:
    void ReadOutput(int fd);

    std::filesystem::path stateDir_;
    int pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

struct HttpReply {
    int curlCode = 0;  // CURLE_OK is 0
    long status = 0;
    std::string body;
    std::string contentType;
    std::string headers;  // raw reply header lines
};

struct HttpCall {
    std::string url;
    std::string method = "GET";
    std::optional<std::string> body;  // a POST body (exact length)
    std::vector<std::string> headers;
    std::string caFile;     // trust for HTTPS; verification is always on
    std::string cookie;     // "name=value"
    bool pathAsIs = false;  // send "/../" as written
    // Stops the transfer after this many body bytes (0: never), as a cancelled download.
    size_t abortAfterBytes = 0;
    std::filesystem::path saveTo;  // stream the body into this file instead of memory
};

HttpReply Http(const HttpCall& call);
HttpReply Get(const std::string& url, const std::string& caFile = "");
HttpReply Post(const std::string& url, const std::string& body, const std::string& caFile = "");

// A header's value from raw header lines ("" when absent), matched without regard to case.
std::string HeaderValue(const std::string& headers, const std::string& name);

// The parsed JSON of a reply body; a null value when it is not JSON.
Json::Value JsonOf(const std::string& text);

// Logs in with an SMS code as the client does (signed code request, the code read from the
// store's console, the SMS login) and returns the token.
std::string SmsLogin(DevStore& store, const std::string& phone);

// Hands a token to the client web server's login page and returns the cookie it sets.
std::string WebLoginCookie(DevStore& store, const std::string& token);

// The lower-case hexadecimal MD5 of the bytes, written independently of the store.
std::string Md5HexOf(const std::string& bytes);

// AES-128-ECB with PKCS#7, independent of the store's code; nullopt on a padding error.
std::optional<std::string> AesEcb(const std::string& key, const std::string& input, bool encrypt);
std::string Base64(const std::string& bytes);
std::optional<std::string> FromBase64(const std::string& text);

// Path of a built program or library beside the tests (the build folder).
std::filesystem::path BuildPath(const std::string& name);

}  // namespace lumat::test
