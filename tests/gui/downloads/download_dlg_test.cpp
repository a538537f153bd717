// The template download dialog in a real window with the real skin, against loopback
// servers: a finished download is moved to its name, recorded and opened through its owner
// with a real click; the stop button ends a transfer the server sits on; an error answer,
// an untrusted certificate and a redirect leave nothing behind and say so; a working file
// left from an earlier run does not end up in the document; a file of unknown length shows
// activity. The worker's progress reports are checked on their own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "account/login_state.h"
#include "app/language.h"
#include "documents/downloaded_docs.h"
#include "downloads/download_dlg.h"
#include "downloads/download_worker.h"
#include "downloads_test_world.h"
#include "gui_support.h"
#include "integration/net/script_server.h"
#include "messages/client_messages.h"
#include "support/temp_env.h"

namespace lumat::downloads {
namespace {

using namespace DuiLib;
using test::HttpReply;
using test::Pause;
using test::PumpUntil;
using test::RunLater;
using test::Script;
using test::ScriptServer;
using test::Send;

// The style the main window gives the dialog: popup, visible, clip siblings and children,
// caption and system menu.
constexpr DWORD kDialogStyle = 0x96C80000;
constexpr wchar_t kUserId[] = L"5501";

// Bytes that differ from position to position, so that a shifted or doubled piece shows.
std::string Body(size_t size) {
    // Fills the string with a xorshift generator from a fixed seed, so equal sizes always give
    // equal bytes, and a shorter body is the start of a longer one.
    std::string body(size, '\0');
    uint32_t state = 2463534242u;
    for (char& c : body) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Only the low 8 bits of the state reach each byte.
        c = static_cast<char>(state);
    }
    return body;
}

// A bare window standing for the main window: it keeps every document path it is asked
// to open.
class OwnerWindow : public CWindowWnd {
  public:
    // Paths in the order the open requests arrived, so a second request for the same file shows up
    // as a second entry.
    std::vector<std::string> opened;

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_OPEN_DOCUMENT) {
            // The record is owned here and freed at the end of the branch; a message without one
            // is still counted, as "<no record>", so it fails any path comparison.
            std::unique_ptr<std::string> path = TakeMessageRecord<std::string>(lParam);
            opened.push_back(path ? *path : std::string("<no record>"));
            return 0;
        }
        // Every other message goes to the base window unchanged.
        return CWindowWnd::HandleMessage(message, wParam, lParam);
    }

  protected:
    const wchar_t* GetWindowClassName() const override { return L"LumatDownloadOwner"; }
};

// A control that is missing reads the same as a hidden one, so a misspelled name makes the check
// report "not shown".
bool Shown(CDownloadDlg& dlg, const wchar_t* name) {
    CControlUI* control = dlg.GetPaintManager().FindControl(name);
    return control != nullptr && control->IsVisible();
}

std::wstring TextOf(CDownloadDlg& dlg, const wchar_t* name) {
    CControlUI* control = dlg.GetPaintManager().FindControl(name);
    return control != nullptr ? std::wstring(control->GetText()) : std::wstring(L"<none>");
}

CProgressUI* Bar(CDownloadDlg& dlg) {
    CControlUI* control = dlg.GetPaintManager().FindControl(L"progress_download");
    // GetInterface gives null when the control is not a progress bar; callers that dereference the
    // result at once rely on the skin naming the bar this way.
    return control != nullptr ? static_cast<CProgressUI*>(control->GetInterface(L"Progress"))
                              : nullptr;
}

bool OnScreen(CDownloadDlg& dlg) {
    HWND h = dlg.GetHWND();
    // A handle alone is not enough: the window must still exist and have an outer rectangle with a
    // positive right edge.
    return h != nullptr && IsWindow(h) && test::OuterWindowRect(h).right > 0;
}

// Runs act from the dialog's modal loop once the dialog is on the screen and ready holds;
// asks again every 20 ms, never waiting inside the loop itself.
void When(CDownloadDlg& dlg, std::function<bool()> ready, std::function<void()> act) {
    // Reschedules itself rather than looping, so the modal loop keeps pumping between checks. The
    // dialog is captured by reference and must outlive every pending call; ready and act are
    // copied into each new closure. act runs at most once, and it must lead to the dialog closing,
    // since RunModal returns only then.
    RunLater(20, [&dlg, ready, act] {
        if (OnScreen(dlg) && ready())
            act();
        else
            When(dlg, ready, act);
    });
}

class DownloadDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep folders of parallel runs and of different tests apart;
        // removing first clears anything a crashed run left.
        folder_ = std::filesystem::temp_directory_path() /
                  ("lumat-downloads-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // The owner is a real, shown top-level window because the dialog runs modal on it and
        // posts its open requests to it.
        ASSERT_NE(owner_.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0, 100, 100, 900, 600), nullptr);
        owner_.ShowWindow(true);
        std::wstring token = L"tok-5501";
        // The user info is applied under the same token that was just saved; its userIdText is
        // kUserId, the key the tests pass to LookupDownload.
        account::LoginState::Instance().SaveLogin(token, L"13800000000", account::kLoginSms);
        account::UserInfoV1 info;
        info.userIdText = kUserId;
        info.userId = 5501;
        ASSERT_TRUE(account::LoginState::Instance().ApplyUserInfo(token, info));
    }

    void TearDown() override {
        // The window may already be gone; the pump lets the destroy messages be handled before the
        // login and the folder are cleared.
        if (owner_.IsWindow())
            DestroyWindow(owner_.GetHWND());
        test::Pump(50);
        account::LoginState::Instance().ClearLogin();
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path folder_;
    OwnerWindow owner_;
};

TEST_F(DownloadDialog, FinishedDownloadIsMovedRecordedAndOpenedOnceByARealClick) {
    // Taken only by the tests that send real clicks or key presses through RealClickControl or
    // PressKey.
    test::DesktopLock alone;
    // 3u << 20 is 3145728 bytes.
    const std::string body = Body(3u << 20);
    ScriptServer server([&](const std::string&) {
        return Script{
            Send(HttpReply(body, "200 OK", "Content-Type: application/octet-stream\r\n"))};
    });
    const std::filesystem::path target = folder_ / "年终总结.pptx";
    // The tests look records up by the number that starts the file name: "123_ab.pptx" is found
    // under L"123".
    CDownloadDlg dlg(server.Url("/down/ppt/123_ab.pptx?v=2"), L"年终总结", owner_, target.string());

    bool clicked = false;
    When(
        dlg, [&] { return dlg.GetState() != CDownloadDlg::State::Downloading; },
        [&] {
            // Closes through btnClose even on failure, so RunModal returns and the test ends
            // instead of hanging.
            if (dlg.GetState() != CDownloadDlg::State::Complete) {
                ADD_FAILURE() << "the download failed";
                test::ClickControl(dlg.GetHWND(), dlg.GetPaintManager(), L"btnClose");
                return;
            }
            // Lets the dialog repaint before its texts are read and the screenshot is taken.
            test::Pump(200);
            EXPECT_EQ(TextOf(dlg, L"download_title"), app::Text(L"DownloadComplete"));
            // The title is compared with the language table and with the literal, so both a wrong
            // table entry and a wrong language fail.
            EXPECT_EQ(TextOf(dlg, L"download_title"), L"下载完成");
            EXPECT_EQ(TextOf(dlg, L"text_download_name"), L"年终总结");
            EXPECT_FALSE(Shown(dlg, L"btn_stop_download"));
            EXPECT_TRUE(Shown(dlg, L"btn_open_file"));
            EXPECT_EQ(Bar(dlg)->GetValue(), 100);
            test::SaveScreenshot(dlg.GetHWND(), "dlg_download_complete");
            // Before the click, nothing has asked the owner to open anything.
            EXPECT_TRUE(owner_.opened.empty());
            clicked = test::RealClickControl(dlg.GetHWND(),
                                             dlg.GetPaintManager().FindControl(L"btn_open_file"));
        });
    // RunModal returns 1 for every way of closing these tests use.
    EXPECT_EQ(dlg.RunModal(owner_, kDialogStyle, 0), 1);
    EXPECT_TRUE(clicked);
    // The open request reaches the owner only after the modal loop has ended, so it is waited for
    // here for up to 2000 ms.
    ASSERT_TRUE(PumpUntil([&] { return !owner_.opened.empty(); }, 2000));
    // A second request would arrive in this extra pump and make the single-entry comparison below
    // fail.
    test::Pump(200);

    EXPECT_EQ(owner_.opened, std::vector<std::string>{target.string()});
    EXPECT_EQ(dlg.FinalPath(), target.string());
    EXPECT_EQ(test::ReadFile(target), body);
    EXPECT_FALSE(std::filesystem::exists(dlg.TempPath()));
    EXPECT_EQ(documents::LookupDownload(kUserId, L"123"), target);
    // The server saw one plain GET of the address, nothing more.
    ASSERT_EQ(server.requests().size(), 1u);
    // rfind with position 0 is a starts-with test on the raw request line.
    EXPECT_EQ(server.requests()[0].rfind("GET /down/ppt/123_ab.pptx?v=2 HTTP/1.1\r\n", 0), 0u);
}

TEST_F(DownloadDialog, EveryWayOfClosingEndsATransferTheServerSitsOnAndLeavesNothing) {
    test::DesktopLock alone;
    struct Way {
        const char* name;
        // Returns whether the input could be sent, so a control that cannot be clicked fails the
        // case.
        std::function<bool(CDownloadDlg&)> close;
    } ways[] = {
        {"stop button",
         [](CDownloadDlg& dlg) {
             return test::RealClickControl(dlg.GetHWND(),
                                           dlg.GetPaintManager().FindControl(L"btn_stop_download"));
         }},
        {"title bar close",
         [](CDownloadDlg& dlg) {
             return test::RealClickControl(dlg.GetHWND(),
                                           dlg.GetPaintManager().FindControl(L"btnClose"));
         }},
        {"escape", [](CDownloadDlg& dlg) { return test::PressKey(dlg.GetHWND(), "Escape"); }},
    };
    // Each way gets its own server and dialog inside the loop, so nothing of one case survives
    // into the next.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The server announces 16 MiB, sends a first part and then says nothing more.
        const std::string part = Body(1u << 20);
        // Hold keeps the connection open after the first part, so the transfer can end only by
        // being stopped.
        ScriptServer server([&](const std::string&) {
            return Script{Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(16u << 20) +
                               "\r\nConnection: close\r\n\r\n" + part),
                          test::Hold()};
        });
        const std::filesystem::path target = folder_ / "77_slow.pptx";
        CDownloadDlg dlg(server.Url("/down/ppt/77_slow.pptx"), L"慢速模板", owner_,
                         target.string());

        std::chrono::steady_clock::time_point closedAt;
        When(
            dlg, [&] { return Bar(dlg) != nullptr && Bar(dlg)->GetValue() == 6; },
            [&] {
                test::Pump(100);
                EXPECT_EQ(dlg.GetState(), CDownloadDlg::State::Downloading);
                EXPECT_TRUE(std::filesystem::exists(dlg.TempPath()));
                EXPECT_TRUE(Shown(dlg, L"btn_stop_download"));
                EXPECT_FALSE(Shown(dlg, L"btn_open_file"));
                if (std::string(way.name) == "stop button")
                    test::SaveScreenshot(dlg.GetHWND(), "dlg_download_progress");
                // Taken just before the close, and compared after RunModal returns, so the
                // interval covers the whole shutdown of the transfer.
                closedAt = std::chrono::steady_clock::now();
                EXPECT_TRUE(way.close(dlg));
            });
        EXPECT_EQ(dlg.RunModal(owner_, kDialogStyle, 0), 1);
        auto closing = std::chrono::steady_clock::now() - closedAt;
        // Far below the 30 s the dialog would give a worker that does not answer: the stop
        // reached the transfer while it waited on the silent server.
        EXPECT_LT(closing, std::chrono::seconds(10));
        // -2 is the same value the worker test stores to stop a transfer.
        EXPECT_EQ(DownloadStopFlag().load(), -2);
        EXPECT_FALSE(std::filesystem::exists(dlg.TempPath()));
        EXPECT_FALSE(std::filesystem::exists(target));
        // FinalPath stays empty when no file reached its name.
        EXPECT_TRUE(dlg.FinalPath().empty());
        EXPECT_TRUE(documents::LookupDownload(kUserId, L"77").empty());
    }
    test::Pump(100);
    EXPECT_TRUE(owner_.opened.empty());
}

// Uses ClickControl only, so it needs no DesktopLock.
TEST_F(DownloadDialog, FileThatCannotTakeItsNameIsNeitherRecordedNorOffered) {
    const std::string body = Body(5000);
    ScriptServer server([&](const std::string&) { return Script{Send(HttpReply(body))}; });
    // A folder that is not empty stands where the file should go, so the move fails.
    const std::filesystem::path target = folder_ / "88_taken.pptx";
    // A folder with an entry cannot be replaced by a file, so the move of the finished download
    // fails.
    std::filesystem::create_directories(target / "inside");
    CDownloadDlg dlg(server.Url("/down/ppt/88_taken.pptx"), L"已占用", owner_, target.string());
    When(
        dlg, [&] { return dlg.GetState() != CDownloadDlg::State::Downloading; },
        [&] {
            EXPECT_EQ(dlg.GetState(), CDownloadDlg::State::Failed);
            EXPECT_EQ(TextOf(dlg, L"download_title"), L"下载失败");
            EXPECT_FALSE(Shown(dlg, L"btn_open_file"));
            // In the failed state the stop button is what closes the dialog.
            test::ClickControl(dlg.GetHWND(), dlg.GetPaintManager(), L"btn_stop_download");
        });
    EXPECT_EQ(dlg.RunModal(owner_, kDialogStyle, 0), 1);
    // The failed move left the folder and its entry in place.
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_FALSE(std::filesystem::exists(dlg.TempPath()));
    EXPECT_TRUE(documents::LookupDownload(kUserId, L"88").empty());
}

TEST_F(DownloadDialog, AnswerThatIsNotTheFileFailsLeavingNoFileAndNoRecord) {
    test::DesktopLock alone;
    struct Case {
        const char* name;
        std::function<Script()> answer;
        bool https;
    };
    const std::string page = "<html><body>Not here</body></html>";
    std::vector<Case> cases = {
        {"404", [&] { return Script{Send(HttpReply(page, "404 Not Found"))}; }, false},
        {"500", [&] { return Script{Send(HttpReply(page, "500 Internal Server Error"))}; }, false},
        {"302",
         [&] {
             // A redirect counts as a failure like the error answers.
             return Script{Send(HttpReply(page, "302 Found", "Location: /elsewhere.pptx\r\n"))};
         },
         false},
        // A server whose certificate nobody trusts is never read from.
        {"untrusted", [&] { return Script{Send(HttpReply(Body(4096)))}; }, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Plain cases run without TLS; only the "untrusted" case serves the self-signed
        // certificate, which the authority named in servers.ini did not sign.
        ScriptServer server([&](const std::string&) { return c.answer(); },
                            c.https ? ScriptServer::Tls::Always : ScriptServer::Tls::None,
                            test::g_tls->selfSignedCert, test::g_tls->selfSignedKey);
        // All cases share one target name, so a file left by one case would fail the existence
        // check of the next.
        const std::filesystem::path target = folder_ / "404_missing.pptx";
        CDownloadDlg dlg(server.Url("/down/ppt/404_missing.pptx", c.https ? "https" : "http"),
                         L"缺失的模板", owner_, target.string());
        When(
            dlg, [&] { return dlg.GetState() != CDownloadDlg::State::Downloading; },
            [&] {
                test::Pump(100);
                EXPECT_EQ(dlg.GetState(), CDownloadDlg::State::Failed);
                EXPECT_EQ(TextOf(dlg, L"download_title"), L"下载失败");
                EXPECT_TRUE(Shown(dlg, L"btn_stop_download"));
                EXPECT_FALSE(Shown(dlg, L"btn_open_file"));
                if (std::string(c.name) == "404")
                    test::SaveScreenshot(dlg.GetHWND(), "dlg_download_failed");
                // Not a byte of the error page reached the working file.
                EXPECT_EQ(std::filesystem::exists(dlg.TempPath())
                              ? std::filesystem::file_size(dlg.TempPath())
                              : 0u,
                          0u);
                // In the failed state the stop button stays and closes the dialog.
                const wchar_t* button =
                    Shown(dlg, L"btn_stop_download") ? L"btn_stop_download" : L"btnClose";
                // Falls back to btnClose when the stop button is hidden, so the dialog still
                // closes after the check above has failed.
                EXPECT_TRUE(test::RealClickControl(dlg.GetHWND(),
                                                   dlg.GetPaintManager().FindControl(button)));
            });
        EXPECT_EQ(dlg.RunModal(owner_, kDialogStyle, 0), 1);
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_FALSE(std::filesystem::exists(dlg.TempPath()));
        EXPECT_TRUE(documents::LookupDownload(kUserId, L"404").empty());
        if (c.https) {
            // Exactly one refused handshake: the dialog connected once and did not try again.
            EXPECT_EQ(server.failedHandshakes(), 1);
        }
    }
    test::Pump(100);
    EXPECT_TRUE(owner_.opened.empty());
}

TEST_F(DownloadDialog, HttpsFromAServerTheConfiguredAuthoritySignedCompletes) {
    const std::string body = Body(200000);
    // serverCert is signed by the authority that main() writes into servers.ini, so this
    // connection is trusted.
    ScriptServer server([&](const std::string&) { return Script{Send(HttpReply(body))}; },
                        ScriptServer::Tls::Always, test::g_tls->serverCert, test::g_tls->serverKey);
    const std::filesystem::path target = folder_ / "9_secure.docx";
    CDownloadDlg dlg(server.Url("/down/word/9_secure.docx", "https"), L"安全", owner_,
                     target.string());
    When(
        dlg, [&] { return dlg.GetState() != CDownloadDlg::State::Downloading; },
        [&] {
            EXPECT_EQ(dlg.GetState(), CDownloadDlg::State::Complete);
            test::ClickControl(dlg.GetHWND(), dlg.GetPaintManager(), L"btnClose");
        });
    EXPECT_EQ(dlg.RunModal(owner_, kDialogStyle, 0), 1);
    EXPECT_EQ(test::ReadFile(target), body);
    EXPECT_EQ(documents::LookupDownload(kUserId, L"9"), target);
    // Closing without opening asks the owner for nothing.
    test::Pump(100);
    EXPECT_TRUE(owner_.opened.empty());
}

TEST_F(DownloadDialog, WorkingFileLeftByAnEarlierRunIsStartedAfresh) {
    const std::string body = Body(1000);
    ScriptServer server([&](const std::string&) { return Script{Send(HttpReply(body))}; });
    const std::filesystem::path target = folder_ / "31_again.xlsx";
    // The working file is target plus ".tmp"; 100000 bytes of 'S' are longer than the 1000-byte
    // body, so appending to it or writing over it without truncating would leave wrong content.
    test::WriteFile(target.string() + ".tmp", std::string(100000, 'S'));
    CDownloadDlg dlg(server.Url("/down/excel/31_again.xlsx"), L"再来一次", owner_, target.string());
    When(
        dlg, [&] { return dlg.GetState() != CDownloadDlg::State::Downloading; },
        [&] { test::ClickControl(dlg.GetHWND(), dlg.GetPaintManager(), L"btnClose"); });
    EXPECT_EQ(dlg.RunModal(owner_, kDialogStyle, 0), 1);
    EXPECT_EQ(test::ReadFile(target), body);
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
}

TEST_F(DownloadDialog, FileOfUnknownLengthShowsActivityUntilItEnds) {
    const std::string first = Body(40000);
    const std::string rest = Body(30000);
    // No Content-Length: the file ends when the server closes the connection.
    ScriptServer server([&](const std::string&) {
        // With no length and the connection closing at the end, the 2.5 s pause leaves time to see
        // the bar in activity mode.
        return Script{Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + first), Pause(2500),
                      Send(rest)};
    });
    const std::filesystem::path target = folder_ / "50_stream.pptx";
    CDownloadDlg dlg(server.Url("/down/ppt/50_stream.pptx"), L"长度未知", owner_, target.string());
    bool sawActivity = false;
    // The outer wait only checks the activity state; the nested wait below takes over and closes
    // the dialog once the transfer ends.
    When(
        dlg, [&] { return Bar(dlg) != nullptr && Bar(dlg)->IsIndeterminate(); },
        [&] {
            sawActivity = true;
            EXPECT_EQ(dlg.GetState(), CDownloadDlg::State::Downloading);
            test::Pump(150);
            test::SaveScreenshot(dlg.GetHWND(), "dlg_download_unknown_length");
            When(
                dlg, [&] { return dlg.GetState() != CDownloadDlg::State::Downloading; },
                [&] {
                    EXPECT_EQ(dlg.GetState(), CDownloadDlg::State::Complete);
                    // Once the transfer is complete, the bar leaves activity mode and shows a full
                    // value.
                    EXPECT_FALSE(Bar(dlg)->IsIndeterminate());
                    EXPECT_EQ(Bar(dlg)->GetValue(), 100);
                    test::ClickControl(dlg.GetHWND(), dlg.GetPaintManager(), L"btnClose");
                });
        });
    EXPECT_EQ(dlg.RunModal(owner_, kDialogStyle, 0), 1);
    EXPECT_TRUE(sawActivity);
    EXPECT_EQ(test::ReadFile(target), first + rest);
}

// ---- The worker on its own --------------------------------------------------------------

class TransferWorker : public ::testing::Test {
  protected:
    // One working path per process; the stop flag is shared by the whole process and the dialog
    // tests leave it at -2, so it is reset before each worker test.
    void SetUp() override {
        temp_ = std::filesystem::temp_directory_path() /
                ("lumat-transfer-" + std::to_string(::getpid()) + ".tmp");
        DownloadStopFlag().store(0);
    }
    // remove returns false rather than throwing when the file was never made.
    void TearDown() override { std::filesystem::remove(temp_); }
    std::filesystem::path temp_;
};

TEST_F(TransferWorker, ReportsEachPercentageOnceAndInOrder) {
    // 2 MB in 256 pieces, each on its own way to the client.
    const std::string body = Body(2u << 20);
    ScriptServer server([&](const std::string&) {
        Script script{Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n")};
        // Offsets 0, 8192, … up to 2088960; the 1 ms pause between pieces keeps them from arriving
        // as one read.
        for (size_t at = 0; at < body.size(); at += 8192) {
            script.push_back(Send(body.substr(at, 8192)));
            script.push_back(Pause(1));
        }
        return script;
    });
    std::vector<int> reports;
    TransferOutcome outcome = RunTemplateTransfer({server.Url("/f/1_a.pptx"), temp_, {}}, {},
                                                  [&](int percent) { reports.push_back(percent); });
    EXPECT_EQ(outcome, TransferOutcome::Complete);
    EXPECT_EQ(test::ReadFile(temp_), body);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    // Strictly increasing also means that no percentage is reported twice.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_LT(reports[i - 1], reports[i]) << "at report " << i;
    EXPECT_GT(reports.size(), 20u);  // the bar moves along the way, not only at the end
}

TEST_F(TransferWorker, UnknownLengthIsReportedOnceAsActivity) {
    ScriptServer server([&](const std::string&) {
        Script script{Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")};
        // 20 pieces of 5000 bytes give the 100000 bytes checked below.
        for (int i = 0; i < 20; ++i) {
            script.push_back(Send(Body(5000)));
            script.push_back(Pause(2));
        }
        return script;
    });
    std::vector<int> reports;
    EXPECT_EQ(RunTemplateTransfer({server.Url("/f/2_b.pptx"), temp_, {}}, {},
                                  [&](int percent) { reports.push_back(percent); }),
              TransferOutcome::Complete);
    // One activity report and no percentages at all, however many pieces arrive.
    EXPECT_EQ(reports, std::vector<int>{kProgressUnknown});
    EXPECT_EQ(std::filesystem::file_size(temp_), 100000u);
}

TEST_F(TransferWorker, StopFlagEndsTheTransferAsStopped) {
    ScriptServer server([&](const std::string&) {
        // 1000000 of the announced 10000000 bytes are sent and the connection is then held, so the
        // transfer cannot finish on its own.
        return Script{Send("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + Body(1000000)),
                      test::Hold()};
    });
    std::atomic<bool> started{false};
    // Waits for the first progress report, so the flag is set while the transfer is underway
    // rather than before it starts.
    std::thread stopper([&] {
        while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        DownloadStopFlag().store(-2);
    });
    // Only the flag is set, no token is cancelled: the transfer notices it at libcurl's next
    // progress call at the latest.
    TransferOutcome outcome = RunTemplateTransfer({server.Url("/f/3_c.pptx"), temp_, {}}, {},
                                                  [&](int) { started.store(true); });
    // Joined before the outcome is checked, so the thread is gone whatever the result.
    stopper.join();
    EXPECT_EQ(outcome, TransferOutcome::Stopped);
}

}  // namespace
}  // namespace lumat::downloads
