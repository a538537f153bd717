/*
 * Checks the settings the client persists, each test starting from a fresh TempEnv and taking its
 * expected registry key, data folder, root and servers ini from it. LoginStore keeps the login in
 * the current user's key and is one process-wide instance, so tests that use it call Clear first,
 * and the last test clears it again after loading. OemConfig and UpdateConfig are read from ini
 * files into plain records; Current hands out the records SetCurrent stored, or defaults until
 * then. The ad id is derived from the installer name in the local machine key and kept in the
 * current user's key. ServersConfig turns configured hosts into base URLs per role, and AppPaths
 * builds the data folder and loads the login.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include "app/app_paths.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace lumat::app {
namespace {

using platform::Hive;
using platform::kLumatKey;
using test::TempEnv;
using test::WriteFile;

TEST(LoginStore, LoadTakesTheLoginOnlyWhenAccountIsNotEmpty) {
    TempEnv env;
    LoginStore& store = LoginStore::Instance();
    // The store lives for the whole process, so values loaded by an earlier test would otherwise
    // still be in memory.
    store.Clear();
    platform::RegSetString(Hive::CurrentUser, kLumatKey, L"Account", L"");
    platform::RegSetString(Hive::CurrentUser, kLumatKey, L"NickName", L"someone");
    platform::RegSetDword(Hive::CurrentUser, kLumatKey, L"LoginType", 3);
    // Account is empty, so Load takes neither the token nor the nickname even though NickName is
    // set; LoginType is read anyway and comes back as 3.
    store.Load();
    EXPECT_EQ(store.Token(), L"");
    EXPECT_EQ(store.AccountName(), L"");
    EXPECT_EQ(store.LoginType(), 3u);

    platform::RegSetString(Hive::CurrentUser, kLumatKey, L"Account", L"jwt-token");
    // Once Account holds a value, the same Load takes the token and the nickname together.
    store.Load();
    EXPECT_EQ(store.Token(), L"jwt-token");
    EXPECT_EQ(store.AccountName(), L"someone");
}

TEST(LoginStore, SaveKeepsWhatIsNotGivenAndClearDeletesAllThree) {
    TempEnv env;
    LoginStore& store = LoginStore::Instance();
    store.Clear();
    std::wstring token = L"t1", name = L"张三";
    // A null pointer tells Save to keep the stored value: after the second call Account and
    // NickName still hold the first call's values, and only LoginType changes to 2.
    store.Save(&token, &name, 1);
    store.Save(nullptr, nullptr, 2);
    std::wstring stored;
    uint32_t type = 0;
    EXPECT_TRUE(platform::RegGetString(Hive::CurrentUser, kLumatKey, L"Account", stored));
    EXPECT_EQ(stored, L"t1");
    EXPECT_TRUE(platform::RegGetString(Hive::CurrentUser, kLumatKey, L"NickName", stored));
    EXPECT_EQ(stored, L"张三");
    EXPECT_TRUE(platform::RegGetDword(Hive::CurrentUser, kLumatKey, L"LoginType", type));
    EXPECT_EQ(type, 2u);

    // Clear empties the in-memory login and also deletes the three registry values rather than
    // writing empty ones.
    store.Clear();
    EXPECT_EQ(store.Token(), L"");
    EXPECT_EQ(store.LoginType(), 0u);
    for (const wchar_t* name2 : {L"Account", L"NickName", L"LoginType"})
        EXPECT_FALSE(platform::RegValueExists(Hive::CurrentUser, kLumatKey, name2));
}

TEST(OemConfig, DefaultsWithoutFileAndValuesWithOne) {
    TempEnv env;
    // No oem.ini exists yet: partner "0", no toolbox name, HideCompanyInfo 0 and FreeFiveDL 1 are
    // the defaults, and show_protocol defaults to 1.
    OemConfig none = OemConfig::Read(env.root() / "oem.ini");
    EXPECT_EQ(none.partnerId, L"0");
    EXPECT_EQ(none.toolboxName, L"");
    EXPECT_EQ(none.hideCompanyInfo, 0);
    EXPECT_EQ(none.freeFiveDL, 1);
    EXPECT_EQ(OemConfig::ReadShowProtocol(env.root() / "oem.ini"), 1);

    // The partner keys sit in [partner] and show_protocol in [new_reg_dlg], which ReadShowProtocol
    // reads on its own.
    WriteFile(env.root() / "oem.ini",
              "[partner]\nid=360\ntoolbox=ly\nHideCompanyInfo=1\nFreeFiveDL=0\n"
              "[new_reg_dlg]\nshow_protocol=0\n");
    OemConfig oem = OemConfig::Read(env.root() / "oem.ini");
    EXPECT_EQ(oem.partnerId, L"360");
    EXPECT_EQ(oem.toolboxName, L"ly");
    EXPECT_EQ(oem.hideCompanyInfo, 1);
    EXPECT_EQ(oem.freeFiveDL, 0);
    EXPECT_EQ(OemConfig::ReadShowProtocol(env.root() / "oem.ini"), 0);

    // The length argument keeps the leading NUL bytes in the twelve-byte content; a file that does
    // not parse leaves every value at its default.
    WriteFile(env.root() / "oem.ini", std::string("\0\0\xff\xfe garbage", 12));
    EXPECT_EQ(OemConfig::Read(env.root() / "oem.ini").partnerId, L"0");
}

TEST(UpdateConfig, CanUpdateAndTheNewInstallerFlag) {
    TempEnv env;
    // Read takes the data folder, names config.ini inside it as the path, and defaults canUpdate
    // to 1 while that file is absent.
    UpdateConfig config = UpdateConfig::Read(env.dataFolder());
    EXPECT_EQ(config.canUpdate, 1);
    EXPECT_EQ(config.path, env.dataFolder() / "config.ini");
    EXPECT_FALSE(config.HasNewInstaller());
    WriteFile(config.path, "[General]\nCanUpdate=0\n");
    EXPECT_EQ(UpdateConfig::Read(env.dataFolder()).canUpdate, 0);
    // Recording the new installer flag writes to the same config.ini, and the read after it still
    // gives CanUpdate 0, so the write keeps the existing key.
    config.SetHasNewInstaller();
    EXPECT_TRUE(config.HasNewInstaller());
    EXPECT_EQ(UpdateConfig::Read(env.dataFolder()).canUpdate, 0);
}

// Current serves fixed records, so what a test sets here stays for later tests in the same
// process.
TEST(ProcessRecords, DefaultsUntilStartUpSetsThemAndNoFileIsReadAgain) {
    TempEnv env;
    // Nothing has set the records in this process: the defaults, without reading a file.
    WriteFile(env.dataFolder() / "config.ini", "[General]\nCanUpdate=0\n");
    // config.ini already says CanUpdate=0, yet Current still gives 1: before SetCurrent the
    // records are defaults and no file is read.
    EXPECT_EQ(OemConfig::Current().partnerId, L"0");
    EXPECT_EQ(OemConfig::Current().freeFiveDL, 1);
    EXPECT_EQ(UpdateConfig::Current().canUpdate, 1);
    EXPECT_EQ(UpdateConfig::Current().path, env.dataFolder() / "config.ini");

    // The section and key are spelled "Partner" and "Id" here but are still read (partner 360
    // below), so lookups ignore case.
    WriteFile(env.root() / "oem.ini", "[Partner]\nId=360\nHideCompanyInfo=1\n");
    // SetCurrent keeps the record as read at this moment; the files are rewritten right after and
    // the checks below still see 360 and CanUpdate 0.
    OemConfig::SetCurrent(OemConfig::Read(env.root() / "oem.ini"));
    UpdateConfig::SetCurrent(UpdateConfig::Read(env.dataFolder()));
    // Files changed after start-up change nothing for the running client.
    WriteFile(env.root() / "oem.ini", "[Partner]\nId=7\n");
    WriteFile(env.dataFolder() / "config.ini", "[General]\nCanUpdate=1\n");
    EXPECT_EQ(OemConfig::Current().partnerId, L"360");
    EXPECT_EQ(OemConfig::Current().hideCompanyInfo, 1);
    EXPECT_EQ(UpdateConfig::Current().canUpdate, 0);
    EXPECT_EQ(UpdateConfig::Current().path, env.dataFolder() / "config.ini");
}

TEST(AdId, DerivedFromTheInstallerName) {
    struct Case {
        const wchar_t* installer;
        const wchar_t* adId;
    } cases[] = {
        {L"setup_1234.exe", L"1234"}, {L"setup_abc.exe", L""},          {L"setup.exe", L""},
        {L"setup_12ab.exe", L"12ab"}, {L"C:\\dl\\lumat-57.exe", L"57"}, {L"a_b-3.exe", L""},
        {L"setup_0.exe", L""},        {L"setup_-5.exe", L""},
    };
    // Each case gets its own TempEnv, so an AdId stored by one case cannot stop derivation in the
    // next; "12ab" is kept whole, while "abc", "0" and "-5" yield nothing.
    for (const Case& c : cases) {
        TempEnv env;
        platform::RegSetString(Hive::LocalMachine, kLumatKey, L"InstallerName", c.installer);
        // With permission false no ad id is derived, and nothing is stored, so the permitted call
        // that follows still derives.
        EXPECT_EQ(TakeOrDeriveAdId(false), L"") << "deriving needs permission";
        EXPECT_EQ(TakeOrDeriveAdId(true), c.adId);
        // The AdId value is written only when the derived id is non-empty; *c.adId != 0 tests for
        // an empty expected string.
        EXPECT_EQ(platform::RegValueExists(Hive::CurrentUser, kLumatKey, L"AdId"), *c.adId != 0);
    }
}

TEST(AdId, AnExistingValueEvenEmptyIsNeverDerivedAgain) {
    TempEnv env;
    platform::RegSetString(Hive::LocalMachine, kLumatKey, L"InstallerName", L"setup_99.exe");
    // An AdId value that exists, even an empty one, counts as already taken, so the installer name
    // is not consulted.
    platform::RegSetString(Hive::CurrentUser, kLumatKey, L"AdId", L"");
    EXPECT_EQ(TakeOrDeriveAdId(true), L"");
    // stored starts as "x" so the check below fails if the read does not find the value; finding
    // it empty proves it was left in place.
    std::wstring stored = L"x";
    platform::RegGetString(Hive::CurrentUser, kLumatKey, L"AdId", stored);
    EXPECT_EQ(stored, L"");
}

TEST(AdId, ParseDecimalHasWcstolSemantics) {
    // Reading stops at the first non-digit, leading blanks and a sign are accepted, and text with
    // no digits reads as 0.
    EXPECT_EQ(ParseDecimal(L"123abc"), 123);
    EXPECT_EQ(ParseDecimal(L""), 0);
    EXPECT_EQ(ParseDecimal(L"abc"), 0);
    EXPECT_EQ(ParseDecimal(L"  -4"), -4);
}

TEST(ServersConfig, DefaultsBaseUrlsAndGarbage) {
    TempEnv env;
    // Without a file every role keeps its compiled-in host.
    std::filesystem::remove(env.serversIni());
    ServersConfig defaults = ServersConfig::Read(env.serversIni());
    EXPECT_FALSE(defaults.store.empty());
    EXPECT_TRUE(defaults.caFile.empty());

    // "bad host" contains a space and is rejected, leaving Stats at its default; CaFile is
    // relative and is resolved against the environment's root.
    WriteFile(env.serversIni(),
              "[Servers]\nStore=127.0.0.1:8080\nApi=https://127.0.0.1:8443/\n"
              "Stats=bad host\n[Tls]\nCaFile=ca.pem\n");
    ServersConfig config = ServersConfig::Read(env.serversIni());
    EXPECT_EQ(config.Base(ServerRole::Store), L"http://127.0.0.1:8080");
    EXPECT_EQ(config.Base(ServerRole::Api), L"https://127.0.0.1:8443");
    // A bare host gets its role's scheme: HTTPS for the store API, HTTP for the rest.
    EXPECT_EQ(ServersConfig::BaseFor(ServerRole::Api, L"api.test"), L"https://api.test");
    EXPECT_EQ(ServersConfig::BaseFor(ServerRole::Stats, L"tj.test:81/"), L"http://tj.test:81");
    EXPECT_EQ(ServersConfig::BaseFor(ServerRole::Service, L"https://kefu.test"),
              L"https://kefu.test");
    // HostPart strips the scheme and keeps host and port.
    EXPECT_EQ(ServersConfig::HostPart(config.api), L"127.0.0.1:8443");
    EXPECT_EQ(config.stats, defaults.stats);
    EXPECT_EQ(config.caFile, env.root() / "ca.pem");

    // A file that is not valid ini leaves every role at its default.
    WriteFile(env.serversIni(), std::string("\x01\x02[Servers\nStore", 16));
    EXPECT_EQ(ServersConfig::Read(env.serversIni()).store, defaults.store);
}

TEST(AppPaths, BuildCreatesThePrivateDataFolderAndLoadsTheLogin) {
    TempEnv env;
    platform::RegSetString(Hive::CurrentUser, kLumatKey, L"Account", L"saved");
    AppPaths paths = AppPaths::Build();
    EXPECT_EQ(paths.dataDir, env.dataFolder());
    EXPECT_TRUE(std::filesystem::is_directory(paths.dataDir));
    // Only the owner's read, write and execute bits may be set on the data folder; group and
    // others get nothing.
    EXPECT_EQ(std::filesystem::status(paths.dataDir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(paths.headPicture, env.dataFolder() / "pic_head.jpg");
    EXPECT_EQ(paths.errorLog, env.dataFolder() / "err.log");
    EXPECT_FALSE(paths.executableDir.empty());
    // Build loads the login from the registry as a side effect; the Clear after it keeps the
    // singleton empty for later tests.
    EXPECT_EQ(LoginStore::Instance().Token(), L"saved");
    LoginStore::Instance().Clear();
}

}  // namespace
}  // namespace lumat::app
