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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/settings.h"
#include "devstore_harness.h"
#include "e2e/e2e_client.h"
#include "e2e/e2e_steps.h"
#include "gui_support.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace {

using lumat::platform::Hive;
using lumat::platform::kLumatKey;
using lumat::test::DevStore;
using lumat::test::TempEnv;
using lumat::test::e2e::Client;
using lumat::test::e2e::Rest;
using lumat::test::e2e::WaitFor;
using lumat::test::e2e::Xdo;

constexpr char kPresentationType[] =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

void Screenshot(const std::string& name) {
    lumat::test::e2e::Screenshot("e2e_download_" + name);
}

// The Save As dialog, found by its title among the shown windows.
constexpr char kFindSaveAs[] = "search --onlyvisible --name '^另存为$'";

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
        store_ = lumat::test::e2e::StartStore(env_);
        saveFolder_ = env_.root() / "my documents";
        std::filesystem::create_directories(saveFolder_);
    }

    // The desktop's program for the office types: a script that logs the files it gets.
    void InstallStandInOffice() {
        lumat::test::e2e::InstallStandInHandler(
            env_, "lumat-e2e-office", kPresentationType,
            "printf '%s\\n' \"$1\" >> '" + OpenedLog().string() + "'\n");
    }

    std::filesystem::path OpenedLog() const { return env_.root() / "opened-documents.txt"; }
    std::filesystem::path RecordFile() const {
        return env_.dataFolder() / "LM_template" / "downloaded.ini";
    }
    std::string Store(const std::string& path) { return store_->Url("Store") + path; }

    // A saved SMS login of a new user, as the login dialog leaves it.
    void LogIn() { ASSERT_FALSE(lumat::test::e2e::SaveLogin(*store_, "13900139000").empty()); }

    bool PageHas(const std::string& selector) { return client_->PageHas(selector); }

    std::string RecordedId(const std::filesystem::path& saved) const {
        return lumat::test::e2e::DownloadRecordId(env_, saved);
    }

    TempEnv env_;
    lumat::test::DesktopLock desktop_;
    std::unique_ptr<DevStore> store_;
    std::unique_ptr<Client> client_;
    std::filesystem::path saveFolder_;
};

TEST_F(DownloadE2E, ATemplateIsSavedWhereTheUserSaysOpenedAgainFromDiskAndDeleted) {
    LogIn();
    client_ = std::make_unique<Client>(LUMAT_CLIENT, env_.root() / "control.sock");
    ASSERT_TRUE(client_->WaitState([](const Json::Value& s) { return s.isObject(); }))
        << "the client did not come up";
    // The login check at start has fetched the user record the downloads are filed under.
    ASSERT_TRUE(client_->WaitState([](const Json::Value& s) { return s["userTab"].asInt() == 1; }));
    ASSERT_TRUE(client_->WaitForView("web_opt01", Store("/ppt.html")));

    // A free template's card, once the page has listed them (a VIP one would ask for a
    // membership, a big one would take long).
    const std::string freeCard = ".card:has(.badge.free):not(:has(.badge.big)) .thumb";
    ASSERT_TRUE(WaitFor([&] { return PageHas(freeCard); }, 20000));
    Rest(800);
    Screenshot("1_ppt_page");

    // The first click: the Save As dialog asks where to save, while the user record is
    // refreshed (the store may have taken points for the download).
    size_t linesBefore = store_->Lines().size();
    ASSERT_TRUE(client_->RealClickPage(freeCard));
    ASSERT_TRUE(WaitFor([] { return Xdo(kFindSaveAs); }, 20000)) << "no Save As dialog";
    EXPECT_TRUE(store_->WaitForLine(" POST /api/user/userinfo.html -> 200", 10000, linesBefore)
                    .has_value());
    ASSERT_TRUE(Xdo(std::string(kFindSaveAs) + " windowactivate --sync"));
    Rest(800);
    Screenshot("2_save_as");
    // xdotool types CJK text through a keyboard remapping that drops characters now and then;
    // the name is plain ASCII (the GUI tests give the chooser CJK names).
    const std::filesystem::path typed = saveFolder_ / "quarterly report";
    const std::filesystem::path saved = saveFolder_ / "quarterly report.pptx";
    ASSERT_TRUE(Xdo("key --clearmodifiers ctrl+a"));
    ASSERT_TRUE(Xdo("type --delay 20 '" + typed.string() + "'"));
    Rest(300);
    Screenshot("3_save_as_typed");
    ASSERT_TRUE(Xdo("key Return"));

    // The download dialog fetches the file and offers to open it.
    bool completed = WaitFor([&] { return client_->Shows("btn_open_file"); }, 60000);
    if (!completed) {
        Screenshot("failed_download");
        for (const std::string& line : store_->Lines())
            std::fprintf(stderr, "store: %s\n", line.c_str());
    }
    ASSERT_TRUE(completed) << "the download did not complete";
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(saved.string() + ".tmp"));
    EXPECT_TRUE(IsOoxmlZip(saved)) << saved;
    const std::string templateId = RecordedId(saved);
    ASSERT_FALSE(templateId.empty()) << ReadOr(RecordFile());
    // The button is clicked where the dialog stands once the window manager has placed it.
    Rest(500);
    Screenshot("4_download_complete");
    ASSERT_TRUE(client_->RealClick("btn_open_file"));
    ASSERT_TRUE(WaitFor([&] { return ReadOr(OpenedLog()) == saved.string() + "\n"; }, 15000))
        << ReadOr(OpenedLog()) << ReadOr(env_.dataFolder() / "err.log");
    EXPECT_TRUE(WaitFor([&] { return !client_->Shows("btn_open_file"); }, 5000));

    // The second click on the same card: the saved copy is opened, with no dialog and no
    // new file.
    const std::string card = ".card[data-id='" + templateId + "'] .thumb";
    ASSERT_TRUE(client_->RealClickPage(card));
    ASSERT_TRUE(WaitFor(
        [&] { return ReadOr(OpenedLog()) == saved.string() + "\n" + saved.string() + "\n"; },
        15000))
        << ReadOr(OpenedLog());
    Rest(1000);
    EXPECT_FALSE(Xdo(kFindSaveAs));
    EXPECT_EQ(client_->State()["active"].asString(), "main");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saveFolder_),
                            std::filesystem::directory_iterator()),
              1);
    Screenshot("5_opened_again");

    // The downloads page deletes it: the store's entry, the file and the client's record.
    ASSERT_EQ(client_->Ask("select Option06"), "ok");
    ASSERT_TRUE(client_->WaitForView("web_opt06", Store("/client/user/downloads.html")));
    const std::string row = ".row[data-id='" + templateId + "'] [data-act=delete]";
    ASSERT_TRUE(WaitFor([&] { return PageHas(row); }, 15000));
    Rest(800);
    Screenshot("6_downloads_page");
    ASSERT_TRUE(client_->RealClickPage(row));
    // The deletion's message, in front of the main window.
    ASSERT_TRUE(
        client_->WaitState([](const Json::Value& s) { return s["active"] == "dialog"; }, 15000))
        << "no message after the deletion";
    Rest(300);
    Screenshot("7_deleted_message");
    EXPECT_FALSE(std::filesystem::exists(saved));
    std::string record = ReadOr(RecordFile());
    EXPECT_EQ(record.find(templateId + "="), std::string::npos) << record;
    // The message box is the window in front: its button is found before the main window's.
    ASSERT_TRUE(client_->RealClick("btnClose"));
    EXPECT_TRUE(
        client_->WaitState([](const Json::Value& s) { return s["active"] == "main"; }, 5000));
    // The page reloads without the row.
    EXPECT_TRUE(client_->WaitForView("web_opt06", Store("/client/user/downloads.html")));
    EXPECT_TRUE(
        WaitFor([&] { return !PageHas(".row") && PageHas("#empty:not([hidden])"); }, 15000));
    Rest(500);
    Screenshot("8_after_delete");
    EXPECT_EQ(ReadOr(OpenedLog()), saved.string() + "\n" + saved.string() + "\n");
}

}  // namespace
