#pragma once

// The statistics reporter: tells the statistics server about installation, uninstallation,
// the daily check and a downloaded installer ("action.ashx"), and uploads the crash record
// ("errorfile.ashx"). Every call blocks on the calling thread and shows nothing.
//
// The reporter has no lock: one thread at a time may use it (the main thread of an
// uninstall run, or the single update worker).

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/cancel.h"

namespace lumat::stats {

// The TypeId of an action report.
inline constexpr int ActionInstall = 1;
inline constexpr int ActionUninstall = 2;
inline constexpr int ActionDailyActive = 3;
inline constexpr int ActionInstallerReady = 4;

// The key of the payload cipher: the 16 ASCII bytes of this text.
inline constexpr char kStatKey[] = "Qzr@Lp#555#TOKYO";

// The request body of an action report: the text encrypted with AES-128 in ECB mode with
// PKCS#7 padding under kStatKey, then Base64 (standard alphabet, "=" padding, no line
// breaks). Empty when the cipher cannot run.
std::string ProtectPayload(const std::string& text);

class CStatReporter {
  public:
    // The process-wide reporter; start-up gives it its identity before anything reports.
    static CStatReporter& Instance();

    CStatReporter() = default;
    CStatReporter(const CStatReporter&) = delete;
    CStatReporter& operator=(const CStatReporter&) = delete;

    // The statistics server as configured: a host name, "host:port", or a base URL with
    // its scheme ("http://127.0.0.1:8080"). Reports go to that base + "/" + page.
    void SetHost(const std::wstring& host);
    void SetAppId(unsigned appId);
    void SetAppApiId(unsigned appApiId);
    void SetOsBit(unsigned osBit);
    // The text fields are kept and sent in the ANSI code page.
    void SetChannelCode(const std::wstring& channelCode);
    void SetVersion(const std::wstring& version);
    void SetMachineCode(const std::wstring& machineCode);
    void SetOs(const std::wstring& os);

    // Builds the action payload for typeId, protects it into LastBody() and posts it to
    // "action.ashx". True when the reply, read as a decimal number, is greater than 0.
    // Cancelling the token ends a report still under way at once (a slow server must not
    // hold a closing window); a cancelled report counts as not sent.
    bool SendAction(int typeId, const platform::CancelToken& cancel = {});

    // Uploads the file as the multipart field "file" to "errorfile.ashx". True only for a
    // status 200 text reply whose body is exactly "1". The token ends it as SendAction's does.
    bool UploadErrorFile(const std::filesystem::path& path,
                         const platform::CancelToken& cancel = {});

    // The styled JSON text of the action payload for typeId, before protection: CP936 text
    // whose strings carry the text fields as their CP936 bytes, not as escapes.
    std::string BuildPayload(int typeId) const;

    // The protected body of the last action report built.
    const std::string& LastBody() const { return lastBody_; }
    const std::filesystem::path& ErrorFilePath() const { return errorFilePath_; }

  private:
    // The base URL of the server, "scheme://host[:port]", without a trailing slash.
    std::string BaseUrl() const;

    std::wstring host_;
    unsigned appId_ = 0;
    unsigned appApiId_ = 0;
    unsigned osBit_ = 0;
    std::string channelCode_;
    std::string version_;
    std::string machineCode_;
    std::string os_;
    std::filesystem::path errorFilePath_;
    std::string lastBody_;
};

// The boundary of one upload: "----ZEBRA-" and the 32 lower-case hex digits of a fresh
// GUID, then "-"; the fixed fallback when no GUID can be made.
std::string MakeUploadBoundary();
inline constexpr char kFallbackBoundary[] = "----QUILL-FB3B405B7EAE495aB0C0295C54D4E096-";

// The MIME type reported for the first 256 bytes of data, or "application/octet-stream"
// when nothing can be said.
std::string MimeTypeOf(const std::string& data);

// Escapes only what would make a URL invalid or end it early: control bytes, the blank,
// bytes above 0x7E, and the characters " # % < > \ ^ ` { | }. Everything else stays as
// it is, so the values the server has always seen arrive unchanged.
std::string EscapeForUrl(const std::string& text);

}  // namespace lumat::stats
