#pragma once

// What every role's server shares: its hardening (loopback only, a body limit, refusal of
// path traversal), its request log, and the helpers that read parameters and write the
// replies the client expects.

#include <httplib.h>
#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lumat::devstore {

// Bodies above this are refused with 413 before any handler sees them.
inline constexpr size_t kMaxBodyBytes = 16u << 20;
// The only address any role listens on.
inline constexpr char kLoopback[] = "127.0.0.1";

// How a role words its error replies: the API answers in its JSON envelope, pages in HTML,
// the statistics and download servers in plain text.
enum class ErrorStyle { Json, Html, Text };

// Applies the shared settings to a server and names it in the request log. Workers is the
// size of its thread pool: the client web server streams large files and needs more.
void ConfigureServer(httplib::Server& server, const std::string& role, ErrorStyle style,
                     size_t workers = 12);

// True when a decoded request path could climb out of its folder or smuggle a separator:
// a ".." segment, a backslash or a NUL byte.
bool IsUnsafePath(const std::string& path);

std::string JsonText(const Json::Value& value);
// Parses a JSON text; nullopt when it is not JSON.
std::optional<Json::Value> ParseJson(const std::string& text);

// The store API's envelope: {"code": code, "msg": msg, "data": data}.
void ReplyEnvelope(httplib::Response& res, int code, const std::string& msg,
                   const Json::Value& data = Json::Value(Json::objectValue), int status = 200);
void ReplyJson(httplib::Response& res, const Json::Value& value, int status = 200);
void ReplyHtml(httplib::Response& res, const std::string& html, int status = 200);
void ReplyText(httplib::Response& res, const std::string& text, int status = 200);
// A 400 in the role's own style, naming what was wrong.
void ReplyBadRequest(httplib::Response& res, ErrorStyle style, const std::string& why);

// The first value of a query or form parameter, or nullopt when it is absent.
std::optional<std::string> Param(const httplib::Request& req, const std::string& name);
// A parameter that must be present (it may be empty only when allowEmpty); replies 400 and
// returns nullopt otherwise.
std::optional<std::string> RequireParam(const httplib::Request& req, httplib::Response& res,
                                        ErrorStyle style, const std::string& name,
                                        bool allowEmpty = false);
// A decimal integer parameter in [min, max]; replies 400 and returns nullopt otherwise.
std::optional<long long> RequireInt(const httplib::Request& req, httplib::Response& res,
                                    ErrorStyle style, const std::string& name, long long min,
                                    long long max);
// Strict decimal parse of the whole text.
std::optional<long long> ParseInteger(const std::string& text);

// Content type by file extension, for the embedded assets and the template files.
std::string ContentTypeFor(const std::string& path);

// Escapes text for HTML element content and attribute values.
std::string HtmlEscape(const std::string& text);

// The "scheme://host:port" base of a role listening on the loopback.
std::string BaseUrl(const char* scheme, int port);

}  // namespace lumat::devstore
