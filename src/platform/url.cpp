/*
 * Takes an absolute URL apart with libcurl's CURLU handle into UrlParts, then builds an origin or
 * a base address from those parts. Each call creates and frees its own handle, so the functions
 * share no state.
 */
#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

namespace lumat::platform {

namespace {

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// One part of a parsed URL; false when it has none.
bool UrlPart(CURLU* url, CURLUPart part, unsigned flags, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
        return false;
    out = text;
    curl_free(text);
    return true;
}

void ToLower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

std::string UrlParts::PathAndQuery() const {
    return hasQuery ? path + "?" + query : path;
}

std::optional<UrlParts> ParseUrl(std::string_view url) {
    // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch parse as well; relative or
    // malformed text fails here and yields nothing.
    CurlUrl parsed(curl_url());
    const std::string text(url);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    if (!UrlPart(parsed.get(), CURLUPART_SCHEME, 0, parts.scheme))
        return std::nullopt;
    // Host and ports are optional: a part libcurl does not return leaves its field empty rather
    // than failing the parse.
    UrlPart(parsed.get(), CURLUPART_HOST, 0, parts.host);
    UrlPart(parsed.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT, parts.port);
    UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, parts.defaultedPort);
    if (!UrlPart(parsed.get(), CURLUPART_PATH, 0, parts.path) || parts.path.empty())
        parts.path = "/";
    parts.hasQuery = UrlPart(parsed.get(), CURLUPART_QUERY, 0, parts.query);
    ToLower(parts.scheme);
    ToLower(parts.host);
    return parts;
}

std::string UrlOrigin(std::string_view url) {
    std::optional<UrlParts> parts = ParseUrl(url);
    if (!parts || parts->host.empty() || parts->defaultedPort.empty())
        return {};
    return parts->scheme + "://" + parts->host + ":" + parts->defaultedPort;
}

std::string NormalizeBaseUrl(std::string_view base) {
    std::optional<UrlParts> parts = ParseUrl(base);
    if (!parts || parts->host.empty())
        return std::string(base);
    std::string text = parts->scheme + "://" + parts->host;
    if (!parts->port.empty())
        text += ":" + parts->port;
    return text;
}

}  // namespace lumat::platform
