// The client's Debian package on the machine itself: dpkg installs it, its maintainer
// scripts write the machine hive (/etc/lumat/machine.reg, the real one: that is what is
// tested), the program started as the desktop entry starts it reaches the local store and
// shows its first page, the newer package that the store's update server serves upgrades it
// without losing the machine's identity, and a purge reports the uninstall to the store and
// leaves nothing behind.
//
// It changes the system, so it runs only as root (CI runs `make check` as root) and only
// where no lumat package is installed; it purges what it installed however it ends. The
// client it starts lives in a temporary home.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "devstore_harness.h"
#include "e2e/e2e_client.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using lumat::platform::HiveText;
using lumat::platform::RegValue;
using lumat::test::DevStore;
using lumat::test::Get;
using lumat::test::HttpReply;
using lumat::test::ReadFile;
using lumat::test::TempEnv;
using lumat::test::WriteFile;
using lumat::test::e2e::Client;
using lumat::test::e2e::Screenshot;

constexpr char kMachineHive[] = "/etc/lumat/machine.reg";
constexpr char kInstallDir[] = "/opt/lumat";
constexpr char kCommandLink[] = "/usr/bin/lumat";
constexpr char kDesktopFile[] = "/usr/share/applications/lumat.desktop";
constexpr char kMetainfo[] = "/usr/share/metainfo/cn.lumat.client.metainfo.xml";
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs a shell command with its output (both streams) captured.
Outcome RunShell(const std::string& command) {
    Outcome outcome;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return outcome;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

bool PackageInstalled() {
    return RunShell("dpkg-query -W -f='${Status}' lumat").output.find("install ok installed") !=
           std::string::npos;
}

// The only package file in a folder, or an empty path.
fs::path OnlyPackageIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".deb")
            found.push_back(entry.path());
    return found.size() == 1 ? found.front() : fs::path();
}

// The upstream part of a package's version: what the client compares with the update
// server's announcement.
std::string UpstreamVersion(const fs::path& package) {
    std::string version = RunShell("dpkg-deb -f '" + package.string() + "' Version").output;
    version.erase(version.find_last_not_of("\r\n") + 1);
    if (auto colon = version.find(':'); colon != std::string::npos)
        version.erase(0, colon + 1);
    if (auto dash = version.rfind('-'); dash != std::string::npos)
        version.erase(dash);
    return version;
}

// A string value of the real machine hive, read with the client's own parser.
std::optional<std::string> MachineValue(const wchar_t* key, const wchar_t* name) {
    std::error_code ec;
    if (!fs::exists(kMachineHive, ec))
        return std::nullopt;
    HiveText hive = HiveText::Parse(ReadFile(kMachineHive));
    const RegValue* value = hive.Find(key, name);
    if (!value || !std::holds_alternative<std::wstring>(*value))
        return std::nullopt;
    return lumat::platform::WideToUtf8(std::get<std::wstring>(*value));
}

std::optional<std::string> LumatValue(const wchar_t* name) {
    return MachineValue(lumat::platform::kLumatKey, name);
}

std::optional<std::string> InstallationGuid() {
    return MachineValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ext", L"lmuuid");
}

bool IsUpperHex(const std::string& text, size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

// Width and height from a PNG's header chunk; {0, 0} when the file is no PNG.
std::pair<int, int> PngSize(const fs::path& file) {
    const std::string bytes = ReadFile(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return {0, 0};
    auto number = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) |
               (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) |
               static_cast<unsigned char>(bytes[at + 3]);
    };
    return {static_cast<int>(number(16)), static_cast<int>(number(20))};
}

// Every file and folder the package puts on the machine, outside /etc.
std::vector<fs::path> PackagePaths() {
    std::vector<fs::path> paths = {kInstallDir,
                                   kCommandLink,
                                   kDesktopFile,
                                   kMetainfo,
                                   "/usr/share/icons/hicolor/scalable/apps/lumat.svg",
                                   "/usr/share/doc/lumat",
                                   "/usr/share/man/man1/lumat.1.gz",
                                   "/usr/share/lintian/overrides/lumat"};
    for (int size : kIconSizes)
        paths.push_back("/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                        std::to_string(size) + "/apps/lumat.png");
    return paths;
}

// The statistics reports of one action the store has recorded.
std::vector<Json::Value> RecordedActions(const DevStore& store, const std::string& action) {
    std::vector<Json::Value> found;
    std::ifstream journal(store.stateDir() / "journal" / "actions.jsonl");
    std::string line;
    while (std::getline(journal, line)) {
        Json::Value record = lumat::test::JsonOf(line);
        if (record["action"].asString() == action)
            found.push_back(record["report"]);
    }
    return found;
}

class PackageInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "installs the client's Debian package system-wide with dpkg, so it "
                            "runs as root only (CI runs make check as root)";
        // Two runs at once (two build folders on one machine) would install over each other.
        lock_ = open("/tmp/lumat-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock_, 0);
        ASSERT_EQ(flock(lock_, LOCK_EX), 0);
        if (PackageInstalled())
            GTEST_SKIP() << "a lumat package is already installed on this machine; the test "
                            "would replace it and purge it, so it leaves it alone";
        if (fs::exists("/etc/lumat"))
            GTEST_SKIP() << "/etc/lumat exists (a removed but not purged lumat package, or a "
                            "client run as root); the test would purge it, so it leaves it alone";

        package_ = OnlyPackageIn(LUMAT_PACKAGE_DIR);
        update_ = OnlyPackageIn(fs::path(LUMAT_PACKAGE_DIR) / "update");
        ASSERT_FALSE(package_.empty() || update_.empty())
            << "expected one package in " LUMAT_PACKAGE_DIR
               " and one in its update/ folder: "
               "build them with make package (packaging/build-packages.sh)";
        version_ = UpstreamVersion(package_);
        updateVersion_ = UpstreamVersion(update_);
        ASSERT_FALSE(version_.empty());
        ASSERT_GT(updateVersion_, version_) << "the update package must carry a raised version";
    }

    void TearDown() override {
        // Whatever happened above, the machine is left as it was found.
        if (installed_) {
            Outcome purge = RunShell("dpkg --purge lumat");
            EXPECT_EQ(purge.status, 0) << purge.output;
        }
        if (lock_ >= 0)
            close(lock_);
    }

    // Installs a package file; the installation counts for the clean-up from the first try.
    void Install(const fs::path& file) {
        installed_ = true;
        Outcome install = RunShell("dpkg -i '" + file.string() + "'");
        ASSERT_EQ(install.status, 0) << install.output;
        ASSERT_TRUE(PackageInstalled());
    }

    // Points the installed client at the store through the servers.ini beside its
    // executable, the file an administrator edits.
    void PointInstalledClientAt(const DevStore& store) {
        fs::copy_file(store.serversIni(), fs::path(kInstallDir) / "servers.ini",
                      fs::copy_options::overwrite_existing);
    }

    int lock_ = -1;
    bool installed_ = false;
    fs::path package_;
    fs::path update_;
    std::string version_;
    std::string updateVersion_;
};

TEST_F(PackageInstall, InstallRunUpgradeAndPurge) {
    TempEnv env;
    // The installed client reads the real machine hive and the servers.ini beside itself.
    unsetenv("LUMAT_MACHINE_HIVE");
    unsetenv("LUMAT_SERVERS");
    // The store's update server offers the newer package, as it would to a running client.
    DevStore store(env.root() / "store", {"--update-version", updateVersion_, "--update-installer",
                                          update_.string(), "--quiet"});

    ASSERT_NO_FATAL_FAILURE(Install(package_));

    // postinst played the installer and /makemachine made the machine's identity.
    EXPECT_EQ(LumatValue(L"Version"), version_);
    EXPECT_EQ(LumatValue(L"InstallerName"), LUMAT_INSTALLER_NAME);
    const std::string uid = LumatValue(L"uid").value_or("");
    const std::string lmuuid = InstallationGuid().value_or("");
    EXPECT_TRUE(IsUpperHex(uid, 16)) << uid;
    EXPECT_TRUE(IsUpperHex(lmuuid, 32)) << lmuuid;
    struct stat hiveStat {};
    ASSERT_EQ(stat(kMachineHive, &hiveStat), 0);
    EXPECT_EQ(hiveStat.st_mode & 0777, 0644u) << "every user's client reads the machine hive";

    // The installed files.
    for (const char* name : {"lumat", "lumat-reg"})
        EXPECT_EQ(access((fs::path(kInstallDir) / name).c_str(), X_OK), 0) << name;
    for (const char* name :
         {"node.so", "360LY.so", "oem.ini", "servers.ini", "language/cn.dat", "language/tw.dat"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(kInstallDir) / name)) << name;
    ASSERT_TRUE(fs::is_symlink(kCommandLink));
    EXPECT_EQ(fs::read_symlink(kCommandLink), fs::path(kInstallDir) / "lumat");
    const std::string desktop = ReadFile(kDesktopFile);
    EXPECT_NE(desktop.find("\nExec=lumat\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nIcon=lumat\n"), std::string::npos) << desktop;
    for (int size : kIconSizes) {
        const fs::path icon = "/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                              std::to_string(size) + "/apps/lumat.png";
        EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
    }
    EXPECT_NE(ReadFile("/usr/share/icons/hicolor/scalable/apps/lumat.svg").find("<svg"),
              std::string::npos);
    EXPECT_NE(ReadFile(kMetainfo).find("<launchable type=\"desktop-id\">lumat.desktop<"),
              std::string::npos);
    EXPECT_TRUE(fs::is_regular_file("/usr/share/doc/lumat/copyright"));

    // Started by the name the desktop entry runs, through the link in /usr/bin: it finds its
    // engine, language files and servers.ini in /opt/lumat and shows the store's first page.
    PointInstalledClientAt(store);
    {
        Client client(kCommandLink, env.root() / "control.sock");
        ASSERT_TRUE(client.WaitReady()) << "the installed client did not come up";
        EXPECT_TRUE(client.WaitForView("web_opt01", store.Url("Store") + "/ppt.html"))
            << "the installed client did not show the store's first page";
        // The document is parsed; its pictures are given a moment to paint for the review.
        lumat::test::e2e::Rest(1500);
        Screenshot("package_installed_client");
    }
    // The interactive run only reads the machine hive.
    EXPECT_EQ(LumatValue(L"uid"), uid);

    // The upgrade installs what the update server hands the client: the same bytes it
    // announces with its digest.
    HttpReply served = Get(store.Url("Update") + "/windows/LUMATSetup.exe");
    ASSERT_EQ(served.status, 200);
    ASSERT_TRUE(served.body == ReadFile(update_)) << "the store served another file";
    const fs::path downloaded = env.root() / "LUMATSetup.exe";
    WriteFile(downloaded, served.body);
    ASSERT_NO_FATAL_FAILURE(Install(downloaded));
    EXPECT_EQ(LumatValue(L"Version"), updateVersion_);
    EXPECT_EQ(LumatValue(L"uid"), uid) << "the upgrade changed the machine code";
    EXPECT_EQ(InstallationGuid(), lmuuid) << "the upgrade changed the installation GUID";
    EXPECT_TRUE(RecordedActions(store, "uninstall").empty()) << "an upgrade reported an uninstall";

    // The administrator's servers.ini is a configuration file of the package: the upgrade
    // kept the edit, so the purge's uninstall report goes to the same store.
    EXPECT_EQ(ReadFile(fs::path(kInstallDir) / "servers.ini"), ReadFile(store.serversIni()))
        << "the upgrade lost the edited servers.ini";
    const std::string conffiles = RunShell("dpkg-query -W -f='${Conffiles}' lumat").output;
    for (const char* name : {"/etc/lumat/servers.ini", "/etc/lumat/oem.ini"})
        EXPECT_NE(conffiles.find(name), std::string::npos) << conffiles;

    // The purge reports the uninstall and leaves nothing of the package.
    Outcome purge = RunShell("dpkg --purge lumat");
    ASSERT_EQ(purge.status, 0) << purge.output;
    installed_ = false;
    std::vector<Json::Value> reports = RecordedActions(store, "uninstall");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["MachineCode"].asString(), uid);
    EXPECT_EQ(reports[0]["Version"].asString(), updateVersion_);

    EXPECT_FALSE(PackageInstalled());
    Outcome status = RunShell("dpkg -s lumat");
    EXPECT_NE(status.status, 0);
    EXPECT_NE(status.output.find("not installed"), std::string::npos) << status.output;
    for (const fs::path& path : PackagePaths())
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " is left";
    EXPECT_FALSE(fs::exists("/etc/lumat")) << "/etc/lumat is left";
}

}  // namespace
