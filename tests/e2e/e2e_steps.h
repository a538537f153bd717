#pragma once

// The steps a user's hand takes in the real client that several end-to-end programs share:
// logging in by SMS or through the store's authorisation page, the panel's logout, closing a
// message box; and what the tests set up around the client as a desktop would: a saved login,
// an installation folder of its own, a program registered for a file type, and a run that
// crashes on purpose. Each step asks the test control channel where to point and clicks or
// types with real X input; a step that fails says what it waited for and returns false.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/language.h"
#include "app/settings.h"
#include "devstore_harness.h"
#include "e2e/e2e_client.h"
#include "e2e/spare_keys.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace lumat::test::e2e {

// Takes a screenshot for a named step; may be empty.
using StepShot = std::function<void(const std::string& step)>;

// Records a failure naming what did not happen, and passes the outcome on.
inline bool Expect(bool ok, const std::string& what) {
    if (!ok)
        ADD_FAILURE() << what;
    return ok;
}

inline void ShotIf(const StepShot& shot, const std::string& step) {
    if (shot)
        shot(step);
}

// The day of the month, as the client's daily checks record it.
inline int Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

// A text of the Chinese language file the client shows.
inline std::string LanguageText(const wchar_t* section, const wchar_t* key) {
    std::wstring text;
    lumat::app::LookupInFile(std::filesystem::path(LUMAT_BUILD_DIR) / "language" / "cn.dat",
                             section, key, L"", text, 260);
    return lumat::platform::WideToUtf8(text);
}

// The login the client saved; empty when there is none.
inline std::string SavedToken() {
    std::wstring token;
    if (!lumat::platform::RegGetString(lumat::platform::Hive::CurrentUser,
                                       lumat::platform::kLumatKey, lumat::app::reg::kAccount,
                                       token))
        return "";
    return lumat::platform::WideToUtf8(token);
}

// A user logged in at the store by SMS, the login saved as the client's login dialog saves
// it. Returns the token.
inline std::string SaveLogin(DevStore& store, const std::string& phone) {
    std::string token = lumat::test::SmsLogin(store, phone);
    EXPECT_FALSE(token.empty()) << "the store did not log " << phone << " in";
    using lumat::platform::Hive;
    using lumat::platform::kLumatKey;
    lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kAccount,
                                  lumat::platform::Utf8ToWide(token));
    lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kNickName,
                                  lumat::platform::Utf8ToWide(phone));
    lumat::platform::RegSetDword(Hive::CurrentUser, kLumatKey, lumat::app::reg::kLoginType, 1);
    return token;
}

// The code the store last sent to the phone, read from the store's own record of its SMS;
// empty when none came within ten seconds.
inline std::string SmsCode(const DevStore& store, const std::string& phone) {
    std::string code;
    WaitFor(
        [&] {
            Json::Value reply = lumat::test::JsonOf(
                lumat::test::Get(store.Url("Api") + "/devstore/last-sms?phone=" + phone,
                                 store.caFile().string())
                    .body);
            code = reply["data"]["code"].asString();
            return reply["code"].asInt() == 1 && code.size() == 6;
        },
        10000);
    return code.size() == 6 ? code : "";
}

// Waits for a message box to show and settle.
inline bool MessageBoxShows(Client& client) {
    if (!Expect(WaitFor([&] { return client.Shows("context"); }, 30000), "no message box came"))
        return false;
    Rest(300);
    return true;
}

// Waits for a message box, checks that its text holds the expected text (when one is given)
// and closes it with a real click on its button. Its text control ("context") is looked for
// first: a dialog behind it may have a btnClose too.
inline bool CloseMessageBox(Client& client, const std::string& expected = "",
                            const std::string& screenshot = "") {
    if (!MessageBoxShows(client))
        return false;
    if (!screenshot.empty())
        Screenshot(screenshot);
    const std::string text = client.Text("context");
    bool ok = Expect(text.find(expected) != std::string::npos,
                     "the message box says \"" + text + "\", not \"" + expected + "\"");
    ok = client.RealClick("btnClose") && ok;
    return Expect(WaitFor([&] { return !client.Shows("context"); }, 10000),
                  "the message box stayed") &&
           ok;
}

// Opens the user info panel from the title bar: "未登录" without a login, the user's name
// with one.
inline bool OpenPanel(Client& client) {
    const bool loggedIn = client.State()["userTab"].asInt() == 1;
    if (!client.RealClick(loggedIn ? "userNickname" : "btnLogin"))
        return false;
    if (!Expect(client.WaitState([](const Json::Value& s) { return s["panel"].isObject(); }),
                "the user info panel did not open"))
        return false;
    Rest(300);
    return true;
}

// "未登录" opens the panel; its login button opens the login dialog.
inline bool OpenLoginDialog(Client& client, const StepShot& shot = {}) {
    if (!client.RealClick("btnLogin"))
        return false;
    if (!Expect(client.WaitState([](const Json::Value& s) {
            return s["panel"].isObject() && s["panel"]["login"].asBool();
        }),
                "the panel with its login button did not open"))
        return false;
    Rest(300);
    ShotIf(shot, "panel_logged_out");
    if (!client.RealClick("btnLogin"))
        return false;
    if (!Expect(WaitFor([&] { return client.Shows("userMobile"); }, 20000),
                "the login dialog did not open"))
        return false;
    Rest(400);
    ShotIf(shot, "login_dialog");
    return true;
}

// In the open login dialog: the phone number typed, the code requested, the code the store
// sent typed, and the login confirmed.
inline bool LogInBySms(Client& client, const DevStore& store, const std::string& phone,
                       const StepShot& shot = {}) {
    if (!client.RealClick("userMobile") || !Xdo("type --delay 80 " + phone) ||
        !client.RealClick("btnSendVeryfyCode"))
        return false;
    if (!MessageBoxShows(client))
        return false;
    ShotIf(shot, "code_sent");
    if (!CloseMessageBox(client))
        return false;
    const std::string code = SmsCode(store, phone);
    if (!Expect(!code.empty(), "the store sent no code to " + phone))
        return false;
    if (!client.RealClick("verifyCode") || !Xdo("type --delay 80 " + code))
        return false;
    Rest(300);
    ShotIf(shot, "code_typed");
    if (!client.RealClick("btnMobileLogin") || !MessageBoxShows(client))
        return false;
    ShotIf(shot, "login_success");
    return CloseMessageBox(client);
}

// Waits for the title bar to show the user's name holding the expected text, and returns
// the name shown.
inline std::string WaitForNickname(Client& client, const std::string& expected) {
    std::string nickname;
    client.WaitState([&](const Json::Value& s) {
        nickname = s["nickname"].asString();
        return s["userTab"].asInt() == 1 && nickname.find(expected) != std::string::npos;
    });
    return nickname;
}

// From a logged-out client: the login dialog, the WeChat or QQ button, and on the store's
// authorisation page the nickname typed and "同意授权" clicked. The page is pointed at once
// its script has run, when its styles are in place too (the script waits for them), so the
// field no longer moves under the pointer.
inline bool LogInThroughAuthorisationPage(Client& client, const std::string& button,
                                          const std::string& nickname, const StepShot& shot = {}) {
    if (!OpenLoginDialog(client) || !client.RealClick(button) ||
        !client.RealClickPage("html[data-ready] #nickname") || !Xdo("key ctrl+a BackSpace"))
        return false;
    {
        SpareKeys keys(nickname);
        if (!Xdo("type --delay 80 '" + nickname + "'"))
            return false;
    }
    Rest(300);
    ShotIf(shot, "authorisation_page");
    if (!client.RealClickPage("#allow") || !CloseMessageBox(client))
        return false;
    return Expect(WaitForNickname(client, nickname).find(nickname) != std::string::npos,
                  "the title bar does not show " + nickname);
}

// The panel's logout: the title bar goes back to "未登录".
inline bool LogOutFromPanel(Client& client) {
    if (!OpenPanel(client) || !client.RealClick("UserInfoUnLogin"))
        return false;
    return Expect(client.WaitState([](const Json::Value& s) {
        return s["panel"].isNull() && s["userTab"].asInt() == 0;
    }),
                  "the logout did not reset the user area");
}

// After a payment: the panel shows the VIP period the store now holds for the user, and is
// closed again with Escape.
inline bool PanelShowsVipPeriod(Client& client, const DevStore& store, const std::string& token,
                                const StepShot& shot = {}) {
    const Json::Value record = StoreUserRecord(store, token);
    const std::string stop = record["stop_time"].asString();
    if (!Expect(!stop.empty(), "the store holds no VIP period: " + record.toStyledString()) ||
        !OpenPanel(client))
        return false;
    std::string time;
    bool ok = Expect(client.WaitState([&](const Json::Value& s) {
        time = s["panel"]["time"].asString();
        return s["panel"].isObject() && s["panel"]["vip"].asBool() && !time.empty();
    }),
                     "the panel shows no VIP period");
    ok = Expect(stop.find(time.substr(0, 10)) != std::string::npos,
                "the panel shows " + time + ", the store holds " + stop) &&
         ok;
    ShotIf(shot, "panel_vip");
    return Xdo("key Escape") &&
           Expect(client.WaitState([](const Json::Value& s) { return s["panel"].isNull(); }),
                  "the panel stayed") &&
           ok;
}

// The document id the client's download record files a saved path under; empty when it is
// not there.
inline std::string DownloadRecordId(const TempEnv& env, const std::filesystem::path& saved) {
    const std::filesystem::path file = env.dataFolder() / "LM_template" / "downloaded.ini";
    const std::string record = std::filesystem::exists(file) ? lumat::test::ReadFile(file) : "";
    size_t at = record.find("=" + saved.string() + "\n");
    if (at == std::string::npos)
        at = record.find("=" + saved.string() + "\r");
    if (at == std::string::npos)
        return "";
    size_t start = record.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return record.substr(start, at - start);
}

// The client in an installation folder of its own under the test's root, with what it finds
// beside itself: the engine, the language files, the skin's folders, the payment SDK (when
// one is given) and, for a partner build, an oem.ini naming the partner. Returns the
// program's path.
inline std::filesystem::path InstallClient(const TempEnv& env, const std::string& partnerId,
                                           const std::filesystem::path& sdk = {}) {
    const std::filesystem::path build = LUMAT_BUILD_DIR;
    const std::filesystem::path install = env.root() / ("install" + partnerId);
    std::filesystem::create_directories(install);
    // A copy, not a link: the client finds its folder through /proc/self/exe.
    std::filesystem::copy_file(LUMAT_CLIENT, install / "lumat",
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* name : {"language", "skin", "default"})
        if (!std::filesystem::exists(install / name))
            std::filesystem::create_directory_symlink(build / name, install / name);
    if (!std::filesystem::exists(install / "node.so"))
        std::filesystem::create_symlink(build / "node.so", install / "node.so");
    if (!sdk.empty() && !std::filesystem::exists(install / "360LY.so"))
        std::filesystem::create_symlink(sdk, install / "360LY.so");
    if (!partnerId.empty())
        lumat::test::WriteFile(install / "oem.ini", "[Partner]\nId=" + partnerId + "\n");
    return install / "lumat";
}

// Registers a shell script as the desktop's default program for a file type, through the
// XDG MIME settings of the test's home, as an installed program registers itself. The script
// gets the file as "$1". Several types may be registered in one home.
inline void InstallStandInHandler(const TempEnv& env, const std::string& name,
                                  const std::string& mimeType, const std::string& scriptBody) {
    const std::filesystem::path script = env.root() / (name + ".sh");
    lumat::test::WriteFile(script, "#!/bin/sh\n" + scriptBody);
    chmod(script.c_str(), 0700);
    lumat::test::WriteFile(env.dataHome() / "applications" / (name + ".desktop"),
                           "[Desktop Entry]\nType=Application\nName=" + name +
                               "\nExec=" + script.string() + " %f\nMimeType=" + mimeType + ";\n");
    const std::filesystem::path list = env.configHome() / "mimeapps.list";
    std::string defaults =
        std::filesystem::exists(list) ? lumat::test::ReadFile(list) : "[Default Applications]\n";
    lumat::test::WriteFile(list, defaults + mimeType + "=" + name + ".desktop\n");
}

// Runs a command and returns what it printed.
inline std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

// Runs the client once with LUMAT_TEST_CRASH set and returns how it ended (the waitpid
// status), or nothing when it did not end.
inline std::optional<int> RunCrashingClient(const char* how) {
    setenv("LUMAT_TEST_CRASH", how, 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    char* argv[] = {const_cast<char*>(LUMAT_CLIENT), nullptr};
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, LUMAT_CLIENT, nullptr, nullptr, argv, environ) == 0;
    unsetenv("LUMAT_TEST_CRASH");
    if (!started)
        return std::nullopt;
    int status = 0;
    if (WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000))
        return status;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// The title of the message a crashed run shows from a process of its own.
inline constexpr char kFindCrashMessage[] = "search --onlyvisible --name '^except$'";

// The crash message is the desktop's own message dialog: raised, then answered with a real
// Return, which its OK button takes as the default.
inline bool AnswerCrashMessage() {
    if (!Xdo(std::string(kFindCrashMessage) + " windowactivate --sync"))
        return false;
    Rest(300);
    return Xdo("key Return");
}

// Should the crash message still be up, its process is ended by its id, so that it neither
// stays on the display nor holds the test's output open.
inline void EndCrashMessage() {
    std::string pid = Output("xdotool search --name '^except$' getwindowpid 2>/dev/null");
    int id = std::atoi(pid.c_str());
    if (id > 0 && id != getpid())
        kill(id, SIGTERM);
}

}  // namespace lumat::test::e2e
