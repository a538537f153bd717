#pragma once

// The one reader of URLs in the client: the bridge's origin check, the fallback fetch and
// the HTTP stack all take a URL apart here, so that they agree on what a URL's scheme, host
// and port are. It is libcurl's URL parser, which takes absolute URLs only and guesses
// nothing.

#include <optional>
#include <string>
#include <string_view>

namespace lumat::platform {

struct UrlParts {
    std::string scheme;         // in lower case
    std::string host;           // in lower case; empty for a URL without one
    std::string port;           // as written, empty when left out or the scheme's default
    std::string defaultedPort;  // the port, or the scheme's default; empty when neither
    std::string path;           // "/" for a URL that names none
    std::string query;          // without its "?"
    bool hasQuery = false;

    // The path with "?" and the query when there is one.
    std::string PathAndQuery() const;
};

// The parts of an absolute URL of any scheme; nothing for anything else.
std::optional<UrlParts> ParseUrl(std::string_view url);

// "scheme://host:port" with the port always written; empty for a URL without a host or a
// port (written or its scheme's default).
std::string UrlOrigin(std::string_view url);

// "scheme://host[:port]" as a browser writes a page's address: scheme and host in lower
// case, the scheme's default port left out. Text that is not an absolute URL stays as it is.
std::string NormalizeBaseUrl(std::string_view base);

}  // namespace lumat::platform
