/*
 * Shared plumbing for every role's httplib server. ConfigureServer installs the pieces that run
 * around each handler: a pre-routing check that refuses unsafe paths and malformed Content-Length
 * headers; error and exception handlers that word their replies through FillError in the role's
 * ErrorStyle; and a logger that sends each finished request to Console::Request. The remaining
 * functions are stateless helpers that handlers call themselves: JSON text and parsing, reply
 * writers, parameter readers that answer 400 on bad input, and content types by extension.
 */
#include "devstore/server/http_util.h"

#include <charconv>
#include <memory>
#include <sstream>

#include "devstore/server/console.h"

namespace lumat::devstore {

namespace {

// Chinese reason texts for the statuses the servers produce; any other status gets the generic
// failure text.
std::string StatusWords(int status) {
    switch (status) {
        case 400:
            return "请求参数错误";
        case 401:
            return "请先登录";
        case 403:
            return "没有访问权限";
        case 404:
            return "页面不存在";
        case 405:
            return "不支持的请求方法";
        case 413:
            return "请求内容过大";
        case 414:
            return "请求地址过长";
        case 500:
            return "服务器内部错误";
        default:
            return "请求失败";
    }
}

void FillError(httplib::Response& res, ErrorStyle style, const std::string& why) {
    switch (style) {
        case ErrorStyle::Json: {
            Json::Value root(Json::objectValue);
            // The envelope's failure form is code 0, the reason in msg and an empty object as
            // data, so clients read errors the same way as ReplyEnvelope results.
            root["code"] = 0;
            root["msg"] = why;
            root["data"] = Json::Value(Json::objectValue);
            res.set_content(JsonText(root), "application/json; charset=utf-8");
            break;
        }
        case ErrorStyle::Html:
            // The reason is escaped in both the title and the body, since it may quote request
            // input such as a parameter name.
            res.set_content(
                "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                "<title>" +
                    std::to_string(res.status) + " " + HtmlEscape(why) +
                    "</title><style>body{font-family:'Noto Sans CJK SC',sans-serif;"
                    "color:#4a5468;background:#f5f7fa;display:flex;align-items:"
                    "center;justify-content:center;height:90vh;margin:0}div{text-"
                    "align:center}b{font-size:48px;color:#c2c9d6}</style></head>"
                    "<body><div><b>" +
                    std::to_string(res.status) + "</b><p>" + HtmlEscape(why) +
                    "</p></div></body></html>",
                "text/html; charset=utf-8");
            break;
        case ErrorStyle::Text:
            res.set_content(why + "\n", "text/plain; charset=utf-8");
            break;
    }
}

}  // namespace

void ConfigureServer(httplib::Server& server, const std::string& role, ErrorStyle style,
                     size_t workers) {
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_read_timeout(30);
    server.set_write_timeout(30);
    // The factory hands this server a fresh thread pool of the requested size.
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // This runs before route matching, so no handler ever sees a refused request. Handled ends
    // processing with the reply written here; Unhandled passes the request on to routing.
    server.set_pre_routing_handler([style](const httplib::Request& req, httplib::Response& res) {
        if (IsUnsafePath(req.path)) {
            res.status = 400;
            FillError(res, style, "非法的请求路径");
            return httplib::Server::HandlerResponse::Handled;
        }
        // httplib reads a Content-Length it cannot parse as 0; such a request is malformed.
        if (req.has_header("Content-Length")) {
            std::string length = req.get_header_value("Content-Length");
            // Only bare decimal digits pass: "12" is accepted, while "", "-1", " 12" and "0x10"
            // are all refused.
            if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) {
                res.status = 400;
                FillError(res, style, "Content-Length 无效");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([style](const httplib::Request&, httplib::Response& res) {
        // Handlers that refuse a request word their own reply; only bare statuses (no
        // route, a body over the limit) get the generic text here.
        if (res.body.empty() && res.content_length_ == 0)
            FillError(res, style, StatusWords(res.status));
    });
    server.set_exception_handler(
        [style](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown";
            try {
                if (ep)
                    std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            Console::Line("error: handler failed: " + what);
            res.status = 500;
            // The body is cleared so that anything a handler wrote before throwing is replaced by
            // the 500 reply.
            res.body.clear();
            FillError(res, style, StatusWords(500));
        });
    // role is captured by value, so the logger keeps its own copy after the caller's string is
    // gone.
    server.set_logger([role](const httplib::Request& req, const httplib::Response& res) {
        Console::Request(role, req, res);
    });
}

bool IsUnsafePath(const std::string& path) {
    // A backslash or a NUL byte anywhere refuses the path outright, before the segments are
    // checked.
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
        return true;
    size_t start = 0;
    // Splits the path on '/' and tests each segment, including the empty ones at either end.
    // "/a/../b" fails on its third segment, while "/a/..b" and "/a/.../b" pass, because only an
    // exact ".." matches.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::optional<Json::Value> ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // Parse errors are collected into errors, but only the failure itself is reported to the
    // caller.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        return std::nullopt;
    return root;
}

void ReplyEnvelope(httplib::Response& res, int code, const std::string& msg,
                   const Json::Value& data, int status) {
    Json::Value root(Json::objectValue);
    root["code"] = code;
    root["msg"] = msg;
    root["data"] = data;
    ReplyJson(res, root, status);
}

void ReplyJson(httplib::Response& res, const Json::Value& value, int status) {
    res.status = status;
    res.set_content(JsonText(value), "application/json; charset=utf-8");
}

void ReplyHtml(httplib::Response& res, const std::string& html, int status) {
    res.status = status;
    res.set_content(html, "text/html; charset=utf-8");
}

void ReplyText(httplib::Response& res, const std::string& text, int status) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

void ReplyBadRequest(httplib::Response& res, ErrorStyle style, const std::string& why) {
    res.status = 400;
    FillError(res, style, why);
}

std::optional<std::string> Param(const httplib::Request& req, const std::string& name) {
    // Presence is checked first, because a missing name would otherwise look the same as an empty
    // value.
    if (!req.has_param(name))
        return std::nullopt;
    return req.get_param_value(name);
}

std::optional<std::string> RequireParam(const httplib::Request& req, httplib::Response& res,
                                        ErrorStyle style, const std::string& name,
                                        bool allowEmpty) {
    auto value = Param(req, name);
    if (!value) {
        ReplyBadRequest(res, style, "缺少参数 " + name);
        return std::nullopt;
    }
    // An empty value is refused unless the caller allows it, with a message distinct from the one
    // for a missing parameter.
    if (value->empty() && !allowEmpty) {
        ReplyBadRequest(res, style, "参数 " + name + " 不能为空");
        return std::nullopt;
    }
    return value;
}

std::optional<long long> ParseInteger(const std::string& text) {
    long long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // A leading '+' is refused, so only forms like "42" or "-7" pass.
    if (first != last && *first == '+')
        return std::nullopt;
    auto [end, ec] = std::from_chars(first, last, value);
    // The whole text must be consumed and fit in long long. "12a" stops early and
    // "99999999999999999999" overflows, so both give nullopt.
    if (text.empty() || ec != std::errc() || end != last)
        return std::nullopt;
    return value;
}

std::optional<long long> RequireInt(const httplib::Request& req, httplib::Response& res,
                                    ErrorStyle style, const std::string& name, long long min,
                                    long long max) {
    auto text = RequireParam(req, res, style, name);
    if (!text)
        return std::nullopt;
    auto value = ParseInteger(*text);
    // Unparseable text and out-of-range values share one message. With min 1 and max 100, "0",
    // "101" and "abc" are all refused with it.
    if (!value || *value < min || *value > max) {
        ReplyBadRequest(res, style, "参数 " + name + " 不是有效的数字");
        return std::nullopt;
    }
    return value;
}

std::string ContentTypeFor(const std::string& path) {
    // The extension is whatever follows the last dot, matched case-sensitively. "logo.PNG" and
    // names without a dot fall through to application/octet-stream.
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (ext == "html" || ext == "htm")
        return "text/html; charset=utf-8";
    if (ext == "css")
        return "text/css; charset=utf-8";
    if (ext == "js")
        return "text/javascript; charset=utf-8";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "png")
        return "image/png";
    if (ext == "json")
        return "application/json; charset=utf-8";
    if (ext == "txt")
        return "text/plain; charset=utf-8";
    if (ext == "pptx")
        return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    if (ext == "docx")
        return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    if (ext == "xlsx")
        return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    if (ext == "zip")
        return "application/zip";
    return "application/octet-stream";
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Multi-byte UTF-8 passes unchanged, since none of its bytes equals one of the five escaped
    // characters.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string BaseUrl(const char* scheme, int port) {
    return std::string(scheme) + "://" + kLoopback + ":" + std::to_string(port);
}

}  // namespace lumat::devstore
