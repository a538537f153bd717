/*
 * Loads and stores the persisted settings: the saved login in the current user's registry hive,
 * the partner values of oem.ini, the update flag of config.ini, the ad id, the installed version
 * and the server hosts of servers.ini. LoginStore is a singleton whose mutex guards only its
 * in-memory copy; registry reads and writes run outside the lock. OemConfig and UpdateConfig share
 * one mutex-guarded record store, which Current copies out and which falls back to defaults until
 * SetCurrent has run. ServersConfig is read once, on the first Get, and its values become base
 * URLs by role.
 */
#include "app/settings.h"

#include <cwchar>
#include <cwctype>
#include <optional>

#include "app/app_paths.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace lumat::app {

namespace {

using platform::Hive;
using platform::kLumatKey;

// A string value read into a buffer of `chars` characters: longer values do not fit and
// the read fails, leaving the caller's default.
bool ReadBoundedString(Hive hive, const wchar_t* name, size_t chars, std::wstring& out) {
    std::wstring value;
    if (!platform::RegGetString(hive, kLumatKey, name, value))
        return false;
    // On either failure `out` is left untouched, so the caller's default survives.
    if (value.size() > chars)
        return false;
    out = std::move(value);
    return true;
}

// The process-wide configuration records. Start-up sets them on the main thread before any
// worker runs; the lock keeps a reader on another thread safe even so, and costs nothing
// next to the work that reads them.
struct ConfigRecords {
    std::mutex mutex;
    std::optional<OemConfig> oem;
    std::optional<UpdateConfig> update;
};

// A function-local static is built on the first call, and C++ makes that initialisation
// thread-safe.
ConfigRecords& Records() {
    static ConfigRecords records;
    return records;
}

}  // namespace

LoginStore& LoginStore::Instance() {
    static LoginStore store;
    return store;
}

void LoginStore::Load() {
    std::wstring account, nickName;
    uint32_t loginType = 0;
    // The read results are ignored: a missing or oversized value leaves the empty string, and a
    // missing LoginType leaves 0. Reading before taking the lock keeps registry access out of the
    // critical section.
    ReadBoundedString(Hive::CurrentUser, reg::kAccount, reg::kAccountChars, account);
    ReadBoundedString(Hive::CurrentUser, reg::kNickName, reg::kNickNameChars, nickName);
    platform::RegGetDword(Hive::CurrentUser, kLumatKey, reg::kLoginType, loginType);
    std::lock_guard<std::mutex> guard(mutex_);
    // With an empty Account the in-memory token and name keep their previous values, while
    // loginType is still overwritten, with 0 when the value was absent.
    if (!account.empty()) {
        token_ = account;
        accountName_ = nickName;
    }
    loginType_ = loginType;
}

void LoginStore::Save(const std::wstring* token, const std::wstring* accountName,
                      uint32_t loginType) {
    std::wstring tokenCopy, nameCopy;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (token)
            token_ = *token;
        if (accountName)
            accountName_ = *accountName;
        loginType_ = loginType;
        // Copies are taken under the lock so that the registry writes below can run after it is
        // released.
        tokenCopy = token_;
        nameCopy = accountName_;
    }
    platform::RegSetString(Hive::CurrentUser, kLumatKey, reg::kAccount, tokenCopy);
    platform::RegSetString(Hive::CurrentUser, kLumatKey, reg::kNickName, nameCopy);
    platform::RegSetDword(Hive::CurrentUser, kLumatKey, reg::kLoginType, loginType);
}

void LoginStore::Clear() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        token_.clear();
        accountName_.clear();
        loginType_ = 0;
    }
    // The in-memory values are cleared first; the deletion results are ignored.
    platform::RegDeleteValue(Hive::CurrentUser, kLumatKey, reg::kAccount);
    platform::RegDeleteValue(Hive::CurrentUser, kLumatKey, reg::kNickName);
    platform::RegDeleteValue(Hive::CurrentUser, kLumatKey, reg::kLoginType);
}

std::wstring LoginStore::Token() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return token_;
}

std::wstring LoginStore::AccountName() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return accountName_;
}

uint32_t LoginStore::LoginType() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return loginType_;
}

std::filesystem::path OemConfig::DefaultPath() {
    return platform::ExecutableDir() / "oem.ini";
}

OemConfig OemConfig::Read(const std::filesystem::path& file) {
    OemConfig config;
    // Each fallback matches the struct's member default, so a missing oem.ini yields the same
    // values as OemConfig{}.
    config.partnerId = platform::ProfileGetString(file, L"Partner", L"Id", L"0", 260);
    config.toolboxName = platform::ProfileGetString(file, L"Partner", L"Toolbox", L"", 260);
    config.hideCompanyInfo = platform::ProfileGetInt(file, L"Partner", L"HideCompanyInfo", 0);
    config.freeFiveDL = platform::ProfileGetInt(file, L"Partner", L"FreeFiveDL", 1);
    return config;
}

int OemConfig::ReadShowProtocol(const std::filesystem::path& file) {
    return platform::ProfileGetInt(file, L"new_reg_dlg", L"show_protocol", 1);
}

OemConfig OemConfig::Current() {
    ConfigRecords& records = Records();
    std::lock_guard<std::mutex> guard(records.mutex);
    // Until SetCurrent has run this returns a default-constructed OemConfig.
    return records.oem.value_or(OemConfig{});
}

void OemConfig::SetCurrent(const OemConfig& config) {
    ConfigRecords& records = Records();
    std::lock_guard<std::mutex> guard(records.mutex);
    records.oem = config;
}

UpdateConfig UpdateConfig::Read(const std::filesystem::path& dataFolder) {
    UpdateConfig config;
    config.path = dataFolder / "config.ini";
    // The path is kept so that HasNewInstaller and SetHasNewInstaller reach the same file later.
    config.canUpdate = platform::ProfileGetInt(config.path, L"General", L"CanUpdate", 1);
    return config;
}

bool UpdateConfig::HasNewInstaller() const {
    // The file is read on every call, so a value written by SetHasNewInstaller shows on the next
    // call.
    return platform::ProfileGetInt(path, L"Main", L"HasNewInstaller", 0) != 0;
}

void UpdateConfig::SetHasNewInstaller() const {
    platform::ProfileWriteString(path, L"Main", L"HasNewInstaller", std::wstring(L"1"));
}

UpdateConfig UpdateConfig::Current() {
    ConfigRecords& records = Records();
    std::lock_guard<std::mutex> guard(records.mutex);
    if (records.update)
        return *records.update;
    UpdateConfig defaults;
    // DataFolder() is evaluated on each call, so the fallback follows the current data folder.
    defaults.path = DataFolder() / "config.ini";
    return defaults;
}

void UpdateConfig::SetCurrent(const UpdateConfig& config) {
    ConfigRecords& records = Records();
    std::lock_guard<std::mutex> guard(records.mutex);
    records.update = config;
}

long ParseDecimal(const std::wstring& text) {
    return std::wcstol(text.c_str(), nullptr, 10);
}

// Example: "C:\dl\lumat_1234.exe" gives "lumat_1234", then the text after '_', "1234", whose value
// 1234 is positive, so "1234" is returned.
std::wstring AdIdFromInstallerName(const std::wstring& installerName) {
    std::wstring name = installerName;
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name = name.substr(slash + 1);
    // The extension is cut only after the directory has been dropped, so a dot in a folder name is
    // not mistaken for one.
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name.resize(dot);
    // An underscore wins over a hyphen, so "a-b_7" yields "7".
    size_t separator = name.find(L'_');
    if (separator == std::wstring::npos)
        separator = name.find(L'-');
    if (separator == std::wstring::npos)
        return {};
    std::wstring rest = name.substr(separator + 1);
    // Only leading digits are checked and the whole rest is returned: "12abc" returns "12abc",
    // while "0" or "x1" returns empty text.
    if (rest.empty() || std::wcstoll(rest.c_str(), nullptr, 10) <= 0)
        return {};
    return rest;
}

std::wstring TakeOrDeriveAdId(bool allowDerive) {
    std::wstring adId;
    // A stored AdId is returned as it is, even an empty one, without consulting InstallerName.
    if (platform::RegGetString(Hive::CurrentUser, kLumatKey, reg::kAdId, adId))
        return adId;
    if (!allowDerive)
        return {};
    std::wstring installer;
    if (!platform::RegGetString(Hive::LocalMachine, kLumatKey, reg::kInstallerName, installer))
        return {};
    adId = AdIdFromInstallerName(installer);
    if (adId.empty())
        return {};
    // Storing the derived id makes later calls take the first branch; the write result is ignored.
    platform::RegSetString(Hive::CurrentUser, kLumatKey, reg::kAdId, adId);
    return adId;
}

std::wstring InstalledVersion() {
    std::wstring version;
    ReadBoundedString(Hive::LocalMachine, reg::kVersion, reg::kVersionChars, version);
    return version;
}

std::filesystem::path ServersConfig::DefaultPath() {
    // A non-empty LUMAT_SERVERS wins; it is read only when DefaultPath runs, and through Get only
    // once.
    if (const char* file = std::getenv("LUMAT_SERVERS"); file && *file)
        return file;
    return platform::ExecutableDir() / "servers.ini";
}

ServersConfig ServersConfig::Read(const std::filesystem::path& file) {
    ServersConfig config;
    struct Role {
        const wchar_t* key;
        std::wstring ServersConfig::*field;
    };
    // Member pointers map each ini key to its field; a new role needs an entry here and a case in
    // Base.
    static constexpr Role kRoles[] = {
        {L"Store", &ServersConfig::store},     {L"Api", &ServersConfig::api},
        {L"Stats", &ServersConfig::stats},     {L"Update", &ServersConfig::update},
        {L"Toolbox", &ServersConfig::toolbox}, {L"Feedback", &ServersConfig::feedback},
        {L"Service", &ServersConfig::service},
    };
    for (const Role& role : kRoles) {
        auto value = platform::ProfileGet(file, L"Servers", role.key);
        // A value with blanks or controls inside cannot be a host; keep the default.
        if (value && !value->empty() &&
            value->find_first_of(L" \t\r\n\"<>\\") == std::wstring::npos)
            config.*role.field = *value;
    }
    if (auto ca = platform::ProfileGet(file, L"Tls", L"CaFile"); ca && !ca->empty()) {
        // A relative CaFile is resolved against the folder of servers.ini: "ca.pem" in
        // "/opt/x/servers.ini" becomes "/opt/x/ca.pem".
        std::filesystem::path path = platform::WideToUtf8(*ca);
        config.caFile = path.is_relative() ? file.parent_path() / path : path;
    }
    return config;
}

const ServersConfig& ServersConfig::Get() {
    // The static is initialised once, thread-safely, so later edits to the file take effect only
    // at the next start.
    static const ServersConfig config = Read(DefaultPath());
    return config;
}

std::wstring ServersConfig::Base(ServerRole role) const {
    switch (role) {
        case ServerRole::Store:
            return BaseFor(role, store);
        case ServerRole::Api:
            return BaseFor(role, api);
        case ServerRole::Stats:
            return BaseFor(role, stats);
        case ServerRole::Update:
            return BaseFor(role, update);
        case ServerRole::Toolbox:
            return BaseFor(role, toolbox);
        case ServerRole::Feedback:
            return BaseFor(role, feedback);
        case ServerRole::Service:
            return BaseFor(role, service);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::wstring ServersConfig::BaseFor(ServerRole role, const std::wstring& value) {
    const wchar_t* scheme = role == ServerRole::Api ? L"https" : L"http";
    std::wstring base =
        value.find(L"://") != std::wstring::npos ? value : scheme + (L"://" + value);
    while (!base.empty() && base.back() == L'/') base.pop_back();
    return base;
}

std::wstring ServersConfig::HostPart(const std::wstring& value) {
    size_t scheme = value.find(L"://");
    std::wstring host = scheme == std::wstring::npos ? value : value.substr(scheme + 3);
    size_t slash = host.find(L'/');
    if (slash != std::wstring::npos)
        host.resize(slash);
    return host;
}

}  // namespace lumat::app
