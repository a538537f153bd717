#include "net/api_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <string_view>

#include "app/diag_log.h"
#include "app/settings.h"
#include "net/chunk_text.h"
#include "net/curl_support.h"
#include "platform/codepage.h"

namespace lumat::net {

namespace {

constexpr char kTokenPrefix[] = "X-token:";
constexpr char kTextCredentials[] = "guest:key";

// Builds a libcurl header list from lines, in order; false when libcurl cannot allocate.
bool BuildHeaderList(const std::vector<std::string>& lines, CurlSlistPtr& list) {
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(list.get(), CurlHeaderLine(line).c_str());
        if (grown == nullptr)
            return false;
        list.release();
        list.reset(grown);
    }
    return true;
}

// A line break inside a header value would end the header there and let the rest of the
// value (a token saved from a login, an openid reported by a login page) add header lines
// or a request of its own; a zero byte would cut the line short.
bool HeaderLinesAreSafe(const std::vector<std::string>& lines) {
    return std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    });
}

}  // namespace

std::filesystem::path DefaultCaFile() {
    return app::ServersConfig::Get().caFile;
}

std::string TokenHeaderLine(const std::string& tokenBytes) {
    return kTokenPrefix + tokenBytes;
}

std::string TokenHeaderLine() {
    return TokenHeaderLine(platform::WideToAnsi(app::LoginStore::Instance().Token()));
}

CApiRequest::CApiRequest(bool keepUtf8, std::filesystem::path caFile, platform::CancelToken cancel)
    : keepUtf8_(keepUtf8), caFile_(std::move(caFile)), cancel_(std::move(cancel)) {
    EnsureCurlGlobal();
}

std::string CApiRequest::Get(const std::string& url) {
    return Perform(Operation::Get, url, {}, {});
}

std::string CApiRequest::PostWithToken(const std::string& url) {
    return Perform(Operation::PostWithToken, url, {}, {});
}

std::string CApiRequest::PostWithHeaders(const std::string& url, const std::string& body,
                                         const std::vector<std::string>& headerLines) {
    return Perform(Operation::PostWithHeaders, url, body, headerLines);
}

std::string CApiRequest::Perform(Operation operation, const std::string& url,
                                 const std::string& postBody,
                                 const std::vector<std::string>& headerLines) {
    body_.clear();
    cancelled_ = false;
    if (operation == Operation::PostWithHeaders)
        replyHeaders_.clear();

    CurlEasyPtr handle(curl_easy_init());
    if (!handle) {
        if (operation != Operation::Get)
            app::DebugTrace(L"curl_easy_init error\n");
        return body_;
    }
    CURL* curl = handle.get();

    // The token line is read once, so that the header and the body of PostWithToken carry
    // the same token even if a login changes meanwhile.
    std::string tokenLine;
    std::vector<std::string> lines;
    long totalSeconds = 0;
    switch (operation) {
        case Operation::Get:
            tokenLine = TokenHeaderLine();
            lines = {kXhrGetLine, tokenLine};
            break;
        case Operation::PostWithToken:
            tokenLine = TokenHeaderLine();
            lines = {kJsonContentTypeLine, kXhrLine, tokenLine};
            totalSeconds = 20;
            break;
        case Operation::PostWithHeaders:
            lines = headerLines;
            totalSeconds = 30;
            break;
    }

    if (!HeaderLinesAreSafe(lines)) {
        app::DebugTrace(L"request refused: a header line holds a line break\n");
        return body_;
    }

    CurlSlistPtr headers;
    // With keepUtf8 false every piece is converted as it arrives; a character split between
    // two pieces waits in toAnsi for the rest of its bytes.
    Utf8ToAnsiStream toAnsi;
    CurlSink bodySink(kMaxReplyBytes, [this, &toAnsi](std::string_view piece) {
        if (keepUtf8_)
            body_.append(piece);
        else
            body_.append(toAnsi.Convert(piece));
        return true;
    });
    CurlSink headerSink(kMaxReplyBytes, [this](std::string_view piece) {
        replyHeaders_.append(piece);
        return true;
    });
    bool ok = ApplyCommonOptions(curl, caFile_) && BuildHeaderList(lines, headers) &&
              curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_TIMEOUT, totalSeconds) == CURLE_OK &&
              bodySink.AttachBody(curl);
    if (ok && headers)
        ok = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    if (ok && operation == Operation::PostWithToken) {
        // COPYPOSTFIELDS keeps libcurl's own copy, so the body's life is not tied to ours.
        ok = curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, tokenLine.c_str()) == CURLE_OK;
    }
    if (ok && operation == Operation::PostWithHeaders) {
        ok = curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(postBody.size())) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.data()) == CURLE_OK &&
             headerSink.AttachHeaders(curl);
    }
    if (!ok) {
        app::DebugTrace(L"curl_easy_setopt error\n");
        return body_;
    }

    CURLcode result = PerformTransfer(curl, cancel_);
    if (!keepUtf8_)
        body_ += toAnsi.Finish();
    cancelled_ = result == CURLE_ABORTED_BY_CALLBACK && cancel_.IsCancelled();
    if (result != CURLE_OK)
        app::DebugTrace(L"curl_easy_perform error = %d\n", static_cast<int>(result));
    return body_;
}

CTextRequest::CTextRequest(std::filesystem::path caFile) : caFile_(std::move(caFile)) {
    EnsureCurlGlobal();
}

std::wstring CTextRequest::GetText(const std::wstring& url) {
    result_.clear();
    CurlEasyPtr handle(curl_easy_init());
    if (!handle)
        return result_;
    CURL* curl = handle.get();
    std::string ansiUrl = platform::WideToAnsi(url);
    WideDecodeStream decoder(replyIsUtf8);
    CurlSink sink(kMaxReplyBytes, [this, &decoder](std::string_view piece) {
        result_.append(decoder.Convert(piece));
        return true;
    });
    bool ok = ApplyCommonOptions(curl, caFile_) &&
              curl_easy_setopt(curl, CURLOPT_URL, ansiUrl.c_str()) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_USERPWD, kTextCredentials) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds) == CURLE_OK &&
              sink.AttachBody(curl);
    CURLcode result = ok ? PerformTransfer(curl, cancel) : CURLE_FAILED_INIT;
    result_ += decoder.Finish();
    // A transfer called off by its caller did not fail: the error log stays for failures.
    if (result != CURLE_OK && !(result == CURLE_ABORTED_BY_CALLBACK && cancel.IsCancelled())) {
        std::wstring name = CurlErrorText(result);
        app::ErrorLog(L"CURL Error CODE: %ls", name.c_str());
        app::DebugTrace(L"CURL Error CODE: %ls", name.c_str());
    }
    return result_;
}

std::wstring CurlErrorText(int code) {
    struct Name {
        int code;
        const wchar_t* text;
    };
    // Each name is written beside its enumerator, so the text cannot drift from the number.
#define LUMAT_CURL_NAME(code) \
    { code, L## #code }
    static constexpr Name kNames[] = {
        LUMAT_CURL_NAME(CURLE_UNSUPPORTED_PROTOCOL),  LUMAT_CURL_NAME(CURLE_FAILED_INIT),
        LUMAT_CURL_NAME(CURLE_URL_MALFORMAT),         LUMAT_CURL_NAME(CURLE_COULDNT_RESOLVE_PROXY),
        LUMAT_CURL_NAME(CURLE_COULDNT_RESOLVE_HOST),  LUMAT_CURL_NAME(CURLE_COULDNT_CONNECT),
        LUMAT_CURL_NAME(CURLE_WEIRD_SERVER_REPLY),    LUMAT_CURL_NAME(CURLE_REMOTE_ACCESS_DENIED),
        LUMAT_CURL_NAME(CURLE_FTP_WEIRD_PASS_REPLY),  LUMAT_CURL_NAME(CURLE_FTP_WEIRD_PASV_REPLY),
        LUMAT_CURL_NAME(CURLE_FTP_WEIRD_227_FORMAT),  LUMAT_CURL_NAME(CURLE_FTP_CANT_GET_HOST),
        LUMAT_CURL_NAME(CURLE_FTP_COULDNT_SET_TYPE),  LUMAT_CURL_NAME(CURLE_PARTIAL_FILE),
        LUMAT_CURL_NAME(CURLE_FTP_COULDNT_RETR_FILE), LUMAT_CURL_NAME(CURLE_QUOTE_ERROR),
        LUMAT_CURL_NAME(CURLE_HTTP_RETURNED_ERROR),   LUMAT_CURL_NAME(CURLE_WRITE_ERROR),
        LUMAT_CURL_NAME(CURLE_UPLOAD_FAILED),         LUMAT_CURL_NAME(CURLE_READ_ERROR),
        LUMAT_CURL_NAME(CURLE_OUT_OF_MEMORY),         LUMAT_CURL_NAME(CURLE_OPERATION_TIMEDOUT),
        LUMAT_CURL_NAME(CURLE_GOT_NOTHING),
    };
#undef LUMAT_CURL_NAME
    for (const Name& name : kNames) {
        if (name.code == code)
            return name.text;
    }
    return L"Curl Proceesing unsuccessful and return the code:" + std::to_wstring(code);
}

}  // namespace lumat::net
