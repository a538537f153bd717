// A template download as a user makes it, with the real client against the real
// lumat-devstore under the test display: a logged-in user clicks a free template's card on
// the PPT page, names the file in the Save As dialog by typing, the download dialog fetches
// it and opens it on request; clicking the card again opens the saved copy instead of
// fetching it; deleting it on the downloads page removes the file and the client's record.
//
// Every click and key is real X input (xdotool). The desktop's program for presentations is
// a stand-in set through the XDG MIME defaults of the test's private home: a script that
// writes each file it is asked to open to a log, so "opened" is what the desktop was asked,
// not a call inside the client. Screenshots of every step go to the screenshot folder.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/settings.h"
#include "client_process.h"
#include "devstore_harness.h"
#include "gui_support.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace {

using lumat::platform::Hive;
using lumat::platform::kLumatKey;
using lumat::test::ClientProcess;
using lumat::test::DevStore;
using lumat::test::ScreenRect;
using lumat::test::TempEnv;
using lumat::test::WaitFor;

constexpr char kSaveAsTitle[] = "另存为";
constexpr char kPresentationType[] =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

void Screenshot(const std::string& name) {
    EXPECT_TRUE(lumat::test::ScreenshotOfScreen(LUMAT_SCREENSHOT_DIR, "e2e_download_" + name));
}

std::string ReadOr(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? lumat::test::ReadFile(path) : std::string();
}

// Whether unzip finds the file a sound ZIP archive holding an OOXML package.
bool IsOoxmlZip(const std::filesystem::path& file) {
    std::string quoted = "'" + file.string() + "'";
    return std::system(("unzip -tqq " + quoted + " >/dev/null 2>&1").c_str()) == 0 &&
           std::system(("unzip -l " + quoted + " | grep -q 'Content_Types'").c_str()) == 0;
}

class DownloadE2E : public testing::Test {
  protected:
    void SetUp() override {
        InstallStandInOffice();
        store_ = std::make_unique<DevStore>(env_.root() / "store");
        std::filesystem::copy_file(store_->serversIni(), env_.serversIni(),
                                   std::filesystem::copy_options::overwrite_existing);
        saveFolder_ = env_.root() / "my documents";
        std::filesystem::create_directories(saveFolder_);
    }

    // The desktop's program for the office types: a script that logs the files it gets.
    void InstallStandInOffice() {
        std::filesystem::path script = env_.root() / "stand-in-office.sh";
        lumat::test::WriteFile(
            script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + OpenedLog().string() + "'\n");
        chmod(script.c_str(), 0700);
        lumat::test::WriteFile(env_.dataHome() / "applications" / "lumat-e2e-office.desktop",
                               "[Desktop Entry]\nType=Application\nName=Stand-in office\nExec=" +
                                   script.string() + " %f\nMimeType=" + kPresentationType + ";\n");
        lumat::test::WriteFile(env_.configHome() / "mimeapps.list",
                               std::string("[Default Applications]\n") + kPresentationType +
                                   "=lumat-e2e-office.desktop\n");
    }

    std::filesystem::path OpenedLog() const { return env_.root() / "opened-documents.txt"; }
    std::filesystem::path RecordFile() const {
        return env_.dataFolder() / "LM_template" / "downloaded.ini";
    }
    std::string Store(const std::string& path) { return store_->Url("Store") + path; }

    // A saved SMS login of a new user, as the login dialog leaves it.
    void LogIn() {
        std::string token = lumat::test::SmsLogin(*store_, "13900139000");
        ASSERT_FALSE(token.empty());
        lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kAccount,
                                      lumat::platform::Utf8ToWide(token));
        lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kNickName,
                                      L"13900139000");
        lumat::platform::RegSetDword(Hive::CurrentUser, kLumatKey, lumat::app::reg::kLoginType, 1);
    }

    // The screen place of the first element the selector finds in the view, through the
    // page's own layout and the view's place in the window (the display's DPI gives the
    // pages no zoom).
    std::optional<ScreenRect> PageElementRect(const std::string& view,
                                              const std::string& selector) {
        std::optional<ScreenRect> viewRect = client_->ControlRect(view);
        std::optional<std::string> box = client_->Script(
            view, "(function(){var e=document.querySelector(\"" + selector +
                      "\");if(!e)return '';e.scrollIntoView({block:'center'});"
                      "var r=e.getBoundingClientRect();return Math.round(r.left)+','+"
                      "Math.round(r.top)+','+Math.round(r.right)+','+Math.round(r.bottom);})()");
        if (!viewRect || !box)
            return std::nullopt;
        std::optional<ScreenRect> inPage = lumat::test::ParseRect(*box);
        if (!inPage)
            return std::nullopt;
        return ScreenRect{viewRect->left + inPage->left, viewRect->top + inPage->top,
                          viewRect->left + inPage->right, viewRect->top + inPage->bottom};
    }

    bool ClickPageElement(const std::string& view, const std::string& selector) {
        std::optional<ScreenRect> rc;
        if (!WaitFor([&] { return (rc = PageElementRect(view, selector)).has_value(); }, 15000))
            return false;
        // The scroll that brought it into view has settled before the pointer goes there.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rc = PageElementRect(view, selector);
        return rc && lumat::test::RealClickAt(rc->CentreX(), rc->CentreY());
    }

    TempEnv env_;
    lumat::test::DesktopLock desktop_;
    std::unique_ptr<DevStore> store_;
    std::unique_ptr<ClientProcess> client_;
    std::filesystem::path saveFolder_;
};

TEST_F(DownloadE2E, ATemplateIsSavedWhereTheUserSaysOpenedAgainFromDiskAndDeleted) {
    LogIn();
    client_ = std::make_unique<ClientProcess>(LUMAT_CLIENT, env_.root() / "control.sock");
    ASSERT_TRUE(client_->WaitReady()) << "the client did not come up";
    // The login check at start has fetched the user record the downloads are filed under.
    ASSERT_TRUE(client_->WaitState([](const Json::Value& s) { return s["userTab"].asInt() == 1; }));
    ASSERT_TRUE(client_->WaitForView("web_opt01", Store("/ppt.html")));

    // A free template's card, once the page has listed them.
    const std::string view = "web_opt01";
    std::string templateId;
    ASSERT_TRUE(WaitFor(
        [&] {
            templateId = client_
                             ->Script(view,
                                      "(function(){var b=document.querySelectorAll('.card');"
                                      "for(var i=0;i<b.length;i++){var c=b[i];"
                                      "if(c.querySelector('.badge.free')&&"
                                      "!c.querySelector('.badge.big'))return c.dataset.id;}"
                                      "return '';})()")
                             .value_or("");
            return !templateId.empty();
        },
        20000));
    const std::string card = ".card[data-id='" + templateId + "'] .thumb";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Screenshot("1_ppt_page");

    // The first click: the Save As dialog asks where to save, while the user record is
    // refreshed (the store may have taken points for the download).
    size_t linesBefore = store_->Lines().size();
    ASSERT_TRUE(ClickPageElement(view, card));
    std::string chooser;
    ASSERT_TRUE(WaitFor(
        [&] { return !(chooser = lumat::test::FindWindowByTitle(kSaveAsTitle)).empty(); }, 20000))
        << "no Save As dialog";
    EXPECT_TRUE(store_->WaitForLine(" POST /api/user/userinfo.html -> 200", 10000, linesBefore)
                    .has_value());
    ASSERT_TRUE(lumat::test::ActivateWindow(chooser));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Screenshot("2_save_as");
    // xdotool types CJK text through a keyboard remapping that drops characters now and then;
    // the name is plain ASCII (the GUI tests give the chooser CJK names).
    const std::filesystem::path typed = saveFolder_ / "quarterly report";
    const std::filesystem::path saved = saveFolder_ / "quarterly report.pptx";
    ASSERT_TRUE(lumat::test::RealKeys("key --clearmodifiers ctrl+a"));
    ASSERT_TRUE(lumat::test::RealKeys("type --delay 20 '" + typed.string() + "'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("3_save_as_typed");
    ASSERT_TRUE(lumat::test::RealKeys("key Return"));

    // The download dialog fetches the file and offers to open it.
    std::optional<ScreenRect> open;
    bool completed = WaitFor(
        [&] { return (open = client_->DialogControlRect("btn_open_file")).has_value(); }, 60000);
    if (!completed) {
        Screenshot("failed_download");
        for (const std::string& line : store_->Lines())
            std::fprintf(stderr, "store: %s\n", line.c_str());
        for (const auto& entry : std::filesystem::directory_iterator(saveFolder_))
            std::fprintf(stderr, "saved: %s\n", entry.path().c_str());
    }
    ASSERT_TRUE(completed) << "the download did not complete";
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(saved.string() + ".tmp"));
    EXPECT_TRUE(IsOoxmlZip(saved)) << saved;
    std::string record = ReadOr(RecordFile());
    EXPECT_NE(record.find(templateId + "=" + saved.string()), std::string::npos) << record;
    // The button is clicked where the dialog stands once the window manager has placed it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    open = client_->DialogControlRect("btn_open_file");
    ASSERT_TRUE(open.has_value());
    Screenshot("4_download_complete");
    ASSERT_TRUE(lumat::test::RealClickAt(open->CentreX(), open->CentreY()));
    ASSERT_TRUE(WaitFor([&] { return ReadOr(OpenedLog()) == saved.string() + "\n"; }, 15000))
        << ReadOr(OpenedLog()) << ReadOr(env_.dataFolder() / "err.log");
    EXPECT_TRUE(WaitFor([&] { return !client_->DialogControlRect("btn_open_file"); }, 5000));

    // The second click: the saved copy is opened, with no dialog and no new file.
    ASSERT_TRUE(ClickPageElement(view, card));
    ASSERT_TRUE(WaitFor(
        [&] { return ReadOr(OpenedLog()) == saved.string() + "\n" + saved.string() + "\n"; },
        15000))
        << ReadOr(OpenedLog());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(lumat::test::FindWindowByTitle(kSaveAsTitle), "");
    EXPECT_FALSE(client_->DialogControlRect("btnClose").has_value());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saveFolder_),
                            std::filesystem::directory_iterator()),
              1);
    Screenshot("5_opened_again");

    // The downloads page deletes it: the store's entry, the file and the client's record.
    ASSERT_EQ(client_->Ask("select Option06"), "ok");
    ASSERT_TRUE(client_->WaitForView("web_opt06", Store("/client/user/downloads.html")));
    const std::string row = ".row[data-id='" + templateId + "'] [data-act=delete]";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Screenshot("6_downloads_page");
    ASSERT_TRUE(ClickPageElement("web_opt06", row));
    std::optional<ScreenRect> ok;
    ASSERT_TRUE(
        WaitFor([&] { return (ok = client_->DialogControlRect("btnClose")).has_value(); }, 15000))
        << "no message after the deletion";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("7_deleted_message");
    EXPECT_FALSE(std::filesystem::exists(saved));
    record = ReadOr(RecordFile());
    EXPECT_EQ(record.find(templateId + "="), std::string::npos) << record;
    ASSERT_TRUE(lumat::test::RealClickAt(ok->CentreX(), ok->CentreY()));
    EXPECT_TRUE(WaitFor([&] { return !client_->DialogControlRect("btnClose"); }, 5000));
    // The page reloads without the row.
    EXPECT_TRUE(WaitFor(
        [&] {
            return client_->Script("web_opt06", "String(!!document.querySelector(\"" + row +
                                                    "\")) + ',' + document.readyState") ==
                   "false,complete";
        },
        15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Screenshot("8_after_delete");
    EXPECT_EQ(ReadOr(OpenedLog()), saved.string() + "\n" + saved.string() + "\n");
}

}  // namespace
