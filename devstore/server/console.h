#pragma once

// The store's console: one line per request, the SMS codes, and the start-up lines. Lines
// from the server threads never interleave, and each is flushed at once so that a script
// reading the output through a pipe sees it when it happens.

#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace lumat::devstore {

class Console {
  public:
    static void SetQuiet(bool quiet);
    // Always printed, quiet or not.
    static void Line(std::string_view text);
    // The request's line, unless quiet: time, role, method, target, status and size.
    static void Request(std::string_view role, const httplib::Request& req,
                        const httplib::Response& res);
};

}  // namespace lumat::devstore
