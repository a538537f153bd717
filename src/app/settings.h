#pragma once

// Every persisted setting outside the downloaded-documents record: the values of both
// hives, oem.ini beside the executable, config.ini in the data folder, and servers.ini.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace lumat::app {

// Value names under Software\lumat.
namespace reg {
inline constexpr wchar_t kAccount[] = L"Account";
inline constexpr wchar_t kNickName[] = L"NickName";
inline constexpr wchar_t kLoginType[] = L"LoginType";
inline constexpr wchar_t kToolboxDay[] = L"ToolboxDay";
inline constexpr wchar_t kToolboxVersion[] = L"ToolboxVersion";
inline constexpr wchar_t kUpdateDay[] = L"UpdateDay";
inline constexpr wchar_t kAdId[] = L"AdId";
inline constexpr wchar_t kSendInstallMessage[] = L"SendInstallMessage";
inline constexpr wchar_t kUid[] = L"uid";
inline constexpr wchar_t kVersion[] = L"Version";
inline constexpr wchar_t kInstallerName[] = L"InstallerName";
inline constexpr wchar_t kGuidKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ext";
inline constexpr wchar_t kLmuuid[] = L"lmuuid";
// The read buffers of the original values, in characters including the terminator.
inline constexpr size_t kAccountChars = 8192 / 2;
inline constexpr size_t kNickNameChars = 520 / 2;
inline constexpr size_t kVersionChars = 520 / 2;
}  // namespace reg

// The saved login of the current user's hive. One process-wide instance; the in-memory
// values are the token and account name every request uses.
class LoginStore {
  public:
    static LoginStore& Instance();

    // Takes Account and NickName only when Account is not empty; LoginType as read.
    void Load();
    // A given token or account name replaces the in-memory one; the login type always does.
    // Then all three values are written from memory.
    void Save(const std::wstring* token, const std::wstring* accountName, uint32_t loginType);
    // Empties the in-memory login and deletes the three values. Callers that keep a user
    // record (the login state) empty theirs as well.
    void Clear();

    std::wstring Token() const;
    std::wstring AccountName() const;
    uint32_t LoginType() const;

  private:
    mutable std::mutex mutex_;
    std::wstring token_;
    std::wstring accountName_;
    uint32_t loginType_ = 0;
};

struct OemConfig {
    std::wstring partnerId = L"0";
    std::wstring toolboxName;  // empty: the default channel "lumat"
    int hideCompanyInfo = 0;
    int freeFiveDL = 1;
    const unsigned char* skinData = nullptr;  // the skin archive, filled by start-up
    size_t skinSize = 0;

    static std::filesystem::path DefaultPath();  // executable folder / "oem.ini"
    static OemConfig Read(const std::filesystem::path& file);
    // show_protocol, read each time the login dialog opens.
    static int ReadShowProtocol(const std::filesystem::path& file);

    // The process-wide record. Start-up reads oem.ini once and installs it here before any
    // window or worker exists; every other reader takes a copy from here, so a file changed
    // while the client runs changes nothing until the next start. Before start-up has set
    // it (tests that never run start-up) it holds the defaults.
    static OemConfig Current();
    static void SetCurrent(const OemConfig& config);
};

struct UpdateConfig {
    std::filesystem::path path;  // data folder / "config.ini"
    int canUpdate = 1;

    static UpdateConfig Read(const std::filesystem::path& dataFolder);
    bool HasNewInstaller() const;
    void SetHasNewInstaller() const;

    // The process-wide record, read once by the interactive start. Before that (tests) it
    // holds the defaults with the path of config.ini in the current data folder.
    static UpdateConfig Current();
    static void SetCurrent(const UpdateConfig& config);
};

// Reads AdId; when it is absent and deriving is allowed, derives it from InstallerName and
// stores it. Returns empty text when there is none.
std::wstring TakeOrDeriveAdId(bool allowDerive);
// The part of an installer file name that becomes AdId, or empty text (pure rule).
std::wstring AdIdFromInstallerName(const std::wstring& installerName);
// wcstol semantics in base 10: leading blanks, optional sign, leading digits; 0 otherwise.
long ParseDecimal(const std::wstring& text);

// The installed version (machine hive), empty when absent.
std::wstring InstalledVersion();

// The servers the client talks to. Each role has its scheme for a value that names none:
// the store API is HTTPS, every other server plain HTTP.
enum class ServerRole { Store, Api, Stats, Update, Toolbox, Feedback, Service };

// The hosts of every server the client talks to, from servers.ini (beside the executable,
// or the file named by LUMAT_SERVERS). Each is "host[:port]" or "scheme://host[:port]";
// Base gives a role's full base URL.
struct ServersConfig {
    std::wstring store = L"www.lumat.cn";
    std::wstring api = L"api.lumat.cn";
    std::wstring stats = L"tj.lumat.cn";
    std::wstring update = L"update.lumat.cn";
    std::wstring toolbox = L"toolbox.lumat.cn";
    std::wstring feedback = L"feedback.lumat.cn";
    std::wstring service = L"kefu.lumat.cn";
    std::filesystem::path caFile;  // extra CA bundle for HTTPS; empty: the system's only

    static std::filesystem::path DefaultPath();
    static ServersConfig Read(const std::filesystem::path& file);
    // The process-wide copy, read on first use.
    static const ServersConfig& Get();

    // "scheme://host[:port]" of a role's server, without a trailing slash: the configured
    // value when it names its scheme, else the value behind the role's scheme.
    std::wstring Base(ServerRole role) const;
    // The same for a value configured elsewhere (the statistics reporter is handed its host).
    static std::wstring BaseFor(ServerRole role, const std::wstring& value);
    // The "host[:port]" part of a configured value.
    static std::wstring HostPart(const std::wstring& value);
};

}  // namespace lumat::app
