/*
 * Writes the store's console lines. Line serialises every write to stdout under one mutex and
 * flushes it at once. Request builds a single request line (time, role padded to a column, method,
 * cleaned and shortened target, status, size) and passes it to Line, unless SetQuiet has turned
 * request lines off.
 */
#include "devstore/server/console.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace lumat::devstore {

namespace {

std::mutex gMutex;
// Atomic, so SetQuiet can flip it while server threads are logging.
std::atomic<bool> gQuiet{false};

// Targets carry tokens and long queries; the line keeps enough to recognise the request.
constexpr size_t kTargetChars = 180;

std::string Now() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    // localtime_r fills a tm owned by the caller, so concurrent threads do not share a result
    // buffer.
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return text;
}

// Control characters in a target would break the one-line rule of the console.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Bytes below 0x20 and DEL become '?'. Every byte of multi-byte UTF-8 is 0x80 or above and
        // passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            out += '?';
        else
            out += c;
    }
    return out;
}

}  // namespace

void Console::SetQuiet(bool quiet) {
    gQuiet = quiet;
}

void Console::Line(std::string_view text) {
    std::lock_guard<std::mutex> lock(gMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Console::Request(std::string_view role, const httplib::Request& req,
                      const httplib::Response& res) {
    if (gQuiet)
        return;
    std::string target = Printable(req.target.empty() ? req.path : req.target);
    if (target.size() > kTargetChars)
        target = target.substr(0, kTargetChars) + "...";
    // A streamed reply has an empty body, so its declared content length is reported instead.
    size_t bytes = res.body.empty() ? res.content_length_ : res.body.size();
    char tail[64];
    std::snprintf(tail, sizeof tail, " -> %d %zuB", res.status, bytes);
    std::string line = Now() + "  " + std::string(role);
    // "HH:MM:SS.mmm" plus two spaces is 14 characters, so padding to 23 keeps the methods aligned
    // for roles of up to 9 characters.
    line.resize(std::max<size_t>(line.size(), 23), ' ');
    line += ' ' + Printable(req.method) + ' ' + target + tail;
    Line(line);
}

}  // namespace lumat::devstore
