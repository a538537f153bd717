// The main window's template downloads up to the download dialog, with the real engine, the
// real page bridge and the real Save As dialog (GTK's own chooser, which the native chooser
// shows where the desktop has no portal): a recorded copy that still exists is opened by the
// desktop's handler with no dialog; otherwise the Save As dialog asks, with the type list of
// the extension and the title as the name, and its answer (typed by a user's hand, too)
// becomes the download's target. Also the keyed messages and the feedback window.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account/login_state.h"
#include "app/app_paths.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "app/settings.h"
#include "browser/wke_loader.h"
#include "documents/downloaded_docs.h"
#include "gui_support.h"
#include "mainframe/main_frame.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "store_server.h"
#include "support/temp_env.h"
#include "ui/message_dlg.h"
#include "ui/plain_dialog.h"

namespace lumat::mainframe {
namespace {

using DuiLib::CControlUI;
using DuiLib::CMenuWnd;
using DuiLib::CWkeWebkitUI;
using test::Pump;
using test::PumpUntil;
using test::Store;

// The first page of the store can take long to load with the real engine, hence 30 seconds.
constexpr int kFirstPageMs = 30000;
// The filter names the chooser shows, in UTF-8, for a pptx template and for any other extension.
constexpr char kPptxFilter[] = "PPT文档(*.pptx)";
constexpr char kAllFilesFilter[] = "ALL Files(*.*)";

// The main window with the download dialog recorded instead of run: what these tests look
// at is everything before it.
class DownloadFrame : public CMainFrame {
  public:
    static DownloadFrame* Make() {
        // The static_cast holds because the object handed to CreateMainFrame is a DownloadFrame.
        return static_cast<DownloadFrame*>(CreateMainFrame(new DownloadFrame));
    }
    using CMainFrame::RunMenuCommand;

    // One entry per download dialog that would have run: the command and the chosen target path.
    std::vector<std::pair<DownloadCommand, std::string>> downloadDialogs;

  protected:
    void RunDownloadDialog(const DownloadCommand& command, const std::string& target) override {
        // Recording instead of running the dialog lets the tests see the target without any
        // download taking place.
        downloadDialogs.emplace_back(command, target);
    }
};

std::filesystem::path World() {
    return std::getenv("LUMAT_TEST_WORLD");
}

// The files the stand-in office program was asked to open, one a line.
std::string DocumentsOpened() {
    std::filesystem::path log = World() / "documents-opened.txt";
    // No log file means nothing was opened yet, read as the empty string.
    return std::filesystem::exists(log) ? test::ReadFile(log) : std::string();
}

// The visible GTK file chooser dialogs of the process.
GtkWindow* FindChooser() {
    // Returns the last visible chooser in the toplevel list, or null; g_list_free frees only the
    // list, not the windows.
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
            gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WINDOW(item->data);
    g_list_free(windows);
    return found;
}

GtkWindow* FindMessageDialog() {
    // Same search for a visible message dialog, as the overwrite question shows.
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WINDOW(item->data);
    g_list_free(windows);
    return found;
}

// What the Save As dialog showed.
struct ChooserView {
    bool seen = false;
    std::string title;
    std::string name;
    std::vector<std::string> filters;
    std::string selectedFilter;
    bool transientForMain = false;
    bool modal = false;
    bool confirmsOverwrite = false;
    // Measured from the frame extents, which include the window manager's decorations, so the test
    // allows 40 pixels.
    int centreDx = 0;  // the dialog's centre less the main window's
    int centreDy = 0;
};

ChooserView Inspect(GtkWindow* dialog, HWND main) {
    ChooserView view;
    view.seen = true;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    view.title = gtk_window_get_title(dialog) ? gtk_window_get_title(dialog) : "";
    // The returned name is newly allocated and must be freed with g_free.
    if (char* name = gtk_file_chooser_get_current_name(chooser)) {
        view.name = name;
        g_free(name);
    }
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = filters; item != nullptr; item = item->next)
        view.filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
    g_slist_free(filters);
    if (GtkFileFilter* selected = gtk_file_chooser_get_filter(chooser))
        view.selectedFilter = gtk_file_filter_get_name(selected);
    view.transientForMain =
        GTK_WIDGET(gtk_window_get_transient_for(dialog)) == DuiLib::GetNativeWindow(main);
    view.modal = gtk_window_get_modal(dialog);
    view.confirmsOverwrite = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
    GdkRectangle frame{};
    // Without a GdkWindow the frame stays all zeros and the centre offsets come out large.
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(dialog)))
        gdk_window_get_frame_extents(window, &frame);
    RECT mainRect{};
    DuiLib::GetWindowRect(main, &mainRect);
    view.centreDx = (frame.x + frame.width / 2) - (mainRect.left + mainRect.right) / 2;
    view.centreDy = (frame.y + frame.height / 2) - (mainRect.top + mainRect.bottom) / 2;
    return view;
}

// Answers the chooser as its save button does, after choosing folder and name. The chooser
// holds back an answer while it still loads a folder, so each step gets time to settle.
void Answer(GtkWindow* dialog, const std::filesystem::path& folder, const std::string& name) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    Pump(300);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    Pump(300);
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    // ACCEPT goes through the same path as the save button, including the overwrite question when
    // the file exists.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

class MainFrameDownloads : public testing::Test {
  protected:
    void SetUp() override {
        // The store server is started once per process and reused; its counts are reset so each
        // test counts its own requests.
        if (!Store().Running())
            Store().Start();
        Store().ResetCounts();
        platform::RegDeleteValue(platform::Hive::CurrentUser, platform::kLumatKey, app::reg::kAdId);
        account::LoginState::Instance().ClearLogin();
        // Keyed messages show in the client's message box, as after start-up.
        ui::InstallMessagePresenter();
        std::filesystem::remove(World() / "documents-opened.txt");
        // counter_ grows across the whole process, giving saved-1, saved-2 and so on, so no test
        // sees another's files.
        folder_ = World() / ("saved-" + std::to_string(++counter_));
        std::filesystem::create_directories(folder_);
        frame_ = DownloadFrame::Make();
        ASSERT_NE(frame_, nullptr);
        h_ = frame_->GetHWND();
        DuiLib::ShowWindow(h_, SW_SHOWMAXIMIZED);
        // Only after the window is maximised and the first store page is ready can a page script
        // send commands.
        ASSERT_TRUE(PumpUntil([&] { return DuiLib::IsZoomed(h_); }, 5000));
        ASSERT_TRUE(PumpUntil(
            [&] {
                return platform::WideToUtf8(View()->GetReadyDocumentURL()) ==
                       Store().Base() + "/ppt.html";
            },
            kFirstPageMs));
        Pump(300);
    }

    void TearDown() override {
        *alive_ = false;
        CMenuWnd::DestroyMenu();
        if (frame_ != nullptr && CMainFrame::Existing() == frame_)
            frame_->DestroyNow();
        Pump(100);
        DuiLib::ResetQuit();
        EXPECT_EQ(CMainFrame::Existing(), nullptr);
        // Forgets the download record under the empty user name and id 55 that some tests make, so
        // the next test starts without it.
        documents::ForgetDownload(L"", L"55");
    }

    CWkeWebkitUI* View() {
        CControlUI* control = frame_->FindControl(L"web_opt01");
        // Null when the web control is missing or has no WkeWebkit interface.
        return control ? static_cast<CWkeWebkitUI*>(control->GetInterface(L"WkeWebkit")) : nullptr;
    }

    // A page of the store sends "down", as the store's pages do.
    static std::wstring DownScript(const std::string& url, const std::wstring& title) {
        // The url and title go inside single quotes unescaped, so callers pass text with no quote
        // in it.
        return L"window.wke.call(JSON.stringify({action:'down',url:'" + platform::Utf8ToWide(url) +
               L"',title:'" + title + L"'}));";
    }
    void RunPageScript(const std::wstring& script) {
        browser::WkeCall<&browser::WkeApi::wkeRunJSW>(View()->GetWebView(), script.c_str());
    }
    void SendDown(const std::string& url, const std::wstring& title) {
        RunPageScript(DownScript(url, title));
    }

    // Runs onChooser inside the Save As dialog's loop once the dialog is up and mapped.
    void WhenChooserShows(std::function<void(GtkWindow*)> onChooser) {
        // probe_ is a member so the lambda can schedule itself again every 50 ms until a mapped
        // chooser exists; it runs onChooser once.
        probe_ = [this, onChooser = std::move(onChooser)] {
            GtkWindow* dialog = FindChooser();
            if (dialog == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(dialog))) {
                Later(50, probe_);
                return;
            }
            onChooser(dialog);
        };
        Later(50, probe_);
    }

    std::string Url(const std::string& path) { return Store().Base() + path; }

    // Runs fn from the main loop after ms milliseconds, unless the test has ended by then:
    // the probes look at the test's own variables.
    void Later(int ms, std::function<void()> fn) {
        // The shared flag is copied into the callback, so it outlives the fixture and a late
        // callback can see that the test has ended.
        test::RunLater(ms, [alive = alive_, fn = std::move(fn)] {
            if (*alive)
                fn();
        });
    }

    test::DesktopLock desktop_;
    DownloadFrame* frame_ = nullptr;
    HWND h_ = nullptr;
    std::filesystem::path folder_;
    std::function<void()> probe_;
    // Shared with every pending Later callback; TearDown sets it false.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    static inline int counter_ = 0;
};

// The id 55 comes from the address "55_x.pptx"; the record for it points at a file that exists, so
// the desktop handler opens that file and no chooser, client dialog or download appears.
TEST_F(MainFrameDownloads, ARecordedCopyThatExistsIsOpenedWithNoDialog) {
    std::filesystem::path saved = folder_ / "年终总结 55.pptx";
    test::WriteFile(saved, "PK\x03\x04 a saved presentation");
    // Nobody is logged in and no user record was fetched: the section with the empty name.
    documents::RecordDownload(L"", L"55", saved);

    bool dialogSeen = false;
    // Schedules itself again every 20 ms and notes any chooser or client dialog seen meanwhile.
    std::function<void()> watch = [&] {
        dialogSeen = dialogSeen || FindChooser() != nullptr ||
                     DuiLib::FindWindowW(ui::kDialogClassName, nullptr) != nullptr;
        Later(20, watch);
    };
    Later(20, watch);
    SendDown(Url("/t/55_x.pptx?v=2"), L"年终总结");
    ASSERT_TRUE(PumpUntil([&] { return DocumentsOpened() == saved.string() + "\n"; }, 10000))
        << DocumentsOpened();
    Pump(500);
    // The callback already queued still checks once more, but what it schedules next is this empty
    // function, which ends the chain.
    watch = [] {};
    EXPECT_FALSE(dialogSeen);
    EXPECT_TRUE(frame_->downloadDialogs.empty());
    EXPECT_EQ(DocumentsOpened(), saved.string() + "\n");
    EXPECT_TRUE(
        std::filesystem::is_directory(documents::TemplateFolder(app::AppPaths::Get().dataDir)));
}

TEST_F(MainFrameDownloads, ADeletedCopyAsksWhereToSaveWithTheTypeOfItsExtension) {
    std::filesystem::path gone = folder_ / "gone.pptx";
    // The record points at a file that does not exist, so the command falls through to the Save As
    // dialog.
    documents::RecordDownload(L"", L"55", gone);

    ChooserView view;
    WhenChooserShows([&](GtkWindow* dialog) {
        Pump(300);
        view = Inspect(dialog, h_);
        test::SaveScreenshot(DuiLib::GetDesktopWindow(), "mainframe_save_as_pptx");
        Answer(dialog, folder_, "年终总结");
    });
    SendDown(Url("/t/55_x.pptx?v=2"), L"年终总结 2024");
    ASSERT_TRUE(PumpUntil([&] { return frame_->downloadDialogs.size() == 1; }, 20000));
    ASSERT_TRUE(view.seen);
    // The name field holds the whole title while the answer given is shorter; the target takes the
    // answer plus ".pptx".
    EXPECT_EQ(view.name, "年终总结 2024");
    EXPECT_EQ(view.filters, std::vector<std::string>{kPptxFilter});
    EXPECT_EQ(view.selectedFilter, kPptxFilter);
    EXPECT_EQ(view.title, "另存为");
    EXPECT_TRUE(view.transientForMain);
    EXPECT_TRUE(view.modal);
    EXPECT_TRUE(view.confirmsOverwrite);
    // Centred over the (maximised) main window, give or take the frame's decorations.
    EXPECT_LE(std::abs(view.centreDx), 40) << view.centreDx;
    EXPECT_LE(std::abs(view.centreDy), 40) << view.centreDy;

    // The name without an extension gets the template's.
    const auto& [command, target] = frame_->downloadDialogs[0];
    EXPECT_EQ(target, (folder_ / "年终总结.pptx").string());
    EXPECT_EQ(command.url, Url("/t/55_x.pptx?v=2"));
    EXPECT_EQ(command.title, L"年终总结 2024");
    EXPECT_EQ(DocumentsOpened(), "");
    // The main window takes input again.
    EXPECT_TRUE(DuiLib::IsWindowEnabled(h_));
}

TEST_F(MainFrameDownloads, AnAddressWithoutADotGetsAllFilesAndItsNameAsExtension) {
    ChooserView view;
    WhenChooserShows([&](GtkWindow* dialog) {
        view = Inspect(dialog, h_);
        Answer(dialog, folder_, "notes");
    });
    // The address's last part has no dot, so its whole name "readme" is the extension: the list is
    // All Files and "notes" becomes "notes.readme".
    SendDown(Url("/files/readme"), L"说明");
    ASSERT_TRUE(PumpUntil([&] { return frame_->downloadDialogs.size() == 1; }, 20000));
    EXPECT_EQ(view.filters, std::vector<std::string>{kAllFilesFilter});
    EXPECT_EQ(view.name, "说明");
    EXPECT_EQ(frame_->downloadDialogs[0].second, (folder_ / "notes.readme").string());
}

TEST_F(MainFrameDownloads, ACancelledSaveAsEndsTheCommand) {
    bool cancelled = false;
    WhenChooserShows([&](GtkWindow* dialog) {
        cancelled = true;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    SendDown(Url("/t/77_plan.xlsx"), L"预算");
    // Waits until the dialog has been cancelled and is gone; the 500 ms after lets any late
    // download show up.
    ASSERT_TRUE(PumpUntil([&] { return cancelled && FindChooser() == nullptr; }, 20000));
    Pump(500);
    EXPECT_TRUE(frame_->downloadDialogs.empty());
    EXPECT_TRUE(DuiLib::IsWindowEnabled(h_));
}

TEST_F(MainFrameDownloads, AnOverLongAddressEndsTheCommandWithoutADialog) {
    std::string name(256, 'n');
    bool chooserSeen = false;
    std::function<void()> watch = [&] {
        chooserSeen = chooserSeen || FindChooser() != nullptr;
        Later(20, watch);
    };
    Later(20, watch);
    // A file name of 256 characters, then an address of 512.
    SendDown(Url("/t/" + name + ".pptx"), L"x");
    SendDown(Url("/t/" + std::string(512, 'a') + "/1_x.pptx"), L"x");
    Pump(2000);
    watch = [] {};
    EXPECT_FALSE(chooserSeen);
    EXPECT_TRUE(frame_->downloadDialogs.empty());
}

int VisibleChoosers() {
    // Counts every visible chooser, not just the last, to prove that no second one opened.
    int count = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
            gtk_widget_get_visible(GTK_WIDGET(item->data)))
            ++count;
    g_list_free(windows);
    return count;
}

TEST_F(MainFrameDownloads, ASecondDownWhileOneRunsIsDroppedAndTheNextAfterItIsServed) {
    int mostChoosers = 0;
    WhenChooserShows([&](GtkWindow* dialog) {
        // The second command arrives while this dialog waits for the user.
        Pump(800);
        mostChoosers = std::max(mostChoosers, VisibleChoosers());
        Answer(dialog, folder_, "first");
    });
    // A double click on a card: two commands at once.
    RunPageScript(DownScript(Url("/t/61_a.pptx"), L"A") + DownScript(Url("/t/62_b.pptx"), L"B"));
    // Only the first command's dialog is recorded; the one second after it lets a late second
    // dialog show up.
    ASSERT_TRUE(PumpUntil([&] { return frame_->downloadDialogs.size() == 1; }, 20000));
    Pump(1000);
    EXPECT_EQ(mostChoosers, 1);
    ASSERT_EQ(frame_->downloadDialogs.size(), 1u);
    EXPECT_EQ(frame_->downloadDialogs[0].first.url, Url("/t/61_a.pptx"));
    EXPECT_EQ(VisibleChoosers(), 0);

    // Once that download is over, the next command asks again.
    bool asked = false;
    WhenChooserShows([&](GtkWindow* dialog) {
        asked = true;
        Pump(300);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    // The same address that was dropped is served now that nothing runs.
    SendDown(Url("/t/62_b.pptx"), L"B");
    EXPECT_TRUE(PumpUntil([&] { return asked && VisibleChoosers() == 0; }, 20000));
}

TEST_F(MainFrameDownloads, ReplacingAFileTheDefaultExtensionNamesIsAskedFirst) {
    test::WriteFile(folder_ / "existing.pptx", "an earlier download");
    // "existing" plus the default extension names a file already in the folder, so the overwrite
    // question comes. Kept, the chooser returns with the full name; replaced, the download targets
    // that file after one chooser.
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        int choosers = 0;
        std::string asked;
        std::string secondName;
        probe_ = [&] {
            // The question is checked before the chooser, since the chooser is still open beneath
            // it.
            if (GtkWindow* box = FindMessageDialog()) {
                GValue text = G_VALUE_INIT;
                g_value_init(&text, G_TYPE_STRING);
                // Reads the question's "text" property through a GValue, which must be unset
                // afterwards to free the copied string.
                g_object_get_property(G_OBJECT(box), "text", &text);
                asked = g_value_get_string(&text) ? g_value_get_string(&text) : "";
                g_value_unset(&text);
                gtk_dialog_response(GTK_DIALOG(box),
                                    replace ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
                // Kept, the chooser comes back.
                if (!replace)
                    Later(50, probe_);
                return;
            }
            GtkWindow* dialog = FindChooser();
            if (dialog == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(dialog))) {
                Later(50, probe_);
                return;
            }
            if (++choosers == 1) {
                Answer(dialog, folder_, "existing");
                // The chooser takes the answer once it has looked the name up; only then
                // does the question come.
                EXPECT_TRUE(
                    PumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(dialog)); }, 5000));
                Later(50, probe_);
            } else {
                // Kept: the chooser asks again, with the full name in the same folder.
                secondName = Inspect(dialog, h_).name;
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            }
        };
        Later(50, probe_);
        // Cleared so the replace round counts only its own download.
        frame_->downloadDialogs.clear();
        SendDown(Url("/t/90_deck.pptx"), L"deck");
        ASSERT_TRUE(PumpUntil(
            [&] {
                return replace ? frame_->downloadDialogs.size() == 1
                               : (choosers == 2 && FindChooser() == nullptr);
            },
            20000));
        EXPECT_NE(asked.find("existing.pptx"), std::string::npos) << asked;
        if (replace) {
            EXPECT_EQ(frame_->downloadDialogs[0].second, (folder_ / "existing.pptx").string());
            EXPECT_EQ(choosers, 1);
        } else {
            EXPECT_EQ(secondName, "existing.pptx");
            Pump(300);
            EXPECT_TRUE(frame_->downloadDialogs.empty());
        }
        // Ends the probe chain before the next round sets its own.
        probe_ = [] {};
        Pump(200);
    }
}

// The real keyboard replaces the name field with a full path; Enter saves it, and ".docx" from the
// address, with its query left out, is appended.
TEST_F(MainFrameDownloads, ANameTypedIntoTheSaveAsDialogAndEnterStartTheDownload) {
    const std::filesystem::path typed = folder_ / "typed-by-hand";
    bool typedIn = false;
    WhenChooserShows([&](GtkWindow* dialog) {
        // The user's keys go to the dialog once the window manager has given it the focus.
        if (!PumpUntil([&] { return gtk_window_is_active(dialog); }, 5000))
            DuiLib::SetForegroundWindow(h_);
        Pump(300);
        // ctrl+a selects what the name field holds, so the typed path replaces the title that was
        // put there.
        typedIn = test::RunWhilePumping("xdotool key --clearmodifiers ctrl+a type --delay 15 '" +
                                        typed.string() + "'");
        Pump(200);
        test::SaveScreenshot(DuiLib::GetDesktopWindow(), "mainframe_save_as_typed");
        EXPECT_TRUE(test::TypeKey("Return"));
    });
    SendDown(Url("/t/56_plan.docx?from=list"), L"工作计划");
    ASSERT_TRUE(PumpUntil([&] { return frame_->downloadDialogs.size() == 1; }, 30000));
    EXPECT_TRUE(typedIn);
    EXPECT_EQ(frame_->downloadDialogs[0].second, typed.string() + ".docx");
}

TEST_F(MainFrameDownloads, ADocumentNoProgramTakesIsNotShownButLogged) {
    std::filesystem::path odd = folder_ / "notes.lumat-unknown-type";
    test::WriteFile(odd, std::string("\x01\x02\x03 no desktop program knows this", 34));
    const std::filesystem::path log = app::ErrorLogPath();
    const std::string before = std::filesystem::exists(log) ? test::ReadFile(log) : "";
    bool boxSeen = false;
    std::function<void()> watch = [&] {
        boxSeen = boxSeen || DuiLib::FindWindowW(ui::kDialogClassName, nullptr) != nullptr;
        Later(20, watch);
    };
    Later(20, watch);
    // The message carries the path in an owned string, the same way the keyed message test passes
    // its key.
    DuiLib::PostOwnedMessage(h_, WM_OPEN_DOCUMENT, 0, std::make_unique<std::string>(odd.string()));
    // Both ways fail: GIO finds no program, and xdg-open is missing or finds none either.
    EXPECT_TRUE(PumpUntil(
        [&] {
            std::string now = std::filesystem::exists(log) ? test::ReadFile(log) : "";
            // Searched from the old length so that only a new entry naming this file counts.
            return now.size() > before.size() &&
                   now.find(odd.string(), before.size()) != std::string::npos;
        },
        15000))
        << log;
    Pump(300);
    watch = [] {};
    EXPECT_FALSE(boxSeen);
    // Neither a client dialog nor an opened document appears for the failed open.
    EXPECT_EQ(DocumentsOpened(), "");
}

TEST_F(MainFrameDownloads, TheKeyedMessageShowsTheKeysTextOverTheMainWindow) {
    std::wstring expected;
    // The text the box must show is looked up for the same key, within 260 characters, and must
    // not be empty.
    ASSERT_TRUE(app::Lookup(L"Message", L"CopyClipboard", L"", expected, 260));
    ASSERT_FALSE(expected.empty());
    HWND box = nullptr;
    bool seen = false;
    // Polls every 50 ms for the client dialog, checks its text, icons and owner, then closes it
    // with WM_CLOSE.
    probe_ = [&] {
        box = DuiLib::FindWindowW(ui::kDialogClassName, nullptr);
        if (box == nullptr || !DuiLib::IsWindowVisible(box)) {
            Later(50, probe_);
            return;
        }
        seen = true;
        DuiLib::CPaintManagerUI* pm = DuiLib::GetWindowPaintManager(box);
        EXPECT_EQ(pm->FindControl(L"context")->GetText(), expected);
        EXPECT_TRUE(pm->FindControl(L"infoLogo")->IsVisible());
        EXPECT_FALSE(pm->FindControl(L"errorLogo")->IsVisible());
        EXPECT_EQ(DuiLib::GetWindowOwner(box), h_);
        Pump(200);
        test::SaveScreenshot(box, "mainframe_keyed_message");
        DuiLib::PostMessageW(box, WM_CLOSE, 0, 0);
    };
    Later(100, probe_);
    DuiLib::PostOwnedMessage(h_, WM_SHOW_KEYED_MESSAGE, 0,
                             std::make_unique<std::wstring>(L"CopyClipboard"));
    EXPECT_TRUE(PumpUntil([&] { return seen && !DuiLib::IsWindow(box); }, 10000));
}

TEST_F(MainFrameDownloads, TheMenusFeedbackItemOpensTheFeedbackPageCaptioned) {
    const std::string feedback = "/msg/?a=0&t=0&appid=2002";
    ASSERT_TRUE(test::RealClickControl(h_, frame_->FindControl(L"btnMenu")));
    // Waits until exactly one menu is open and holds input, so the real click on its item is
    // taken.
    ASSERT_TRUE(PumpUntil([] {
        return CMenuWnd::OpenMenus().size() == 1 && CMenuWnd::OpenMenus().front()->HoldsInput();
    }));
    Pump(50);
    CMenuWnd* menu = CMenuWnd::OpenMenus().front();
    CControlUI* item = menu->GetPaintManager().FindControl(L"menuFeedback");
    ASSERT_NE(item, nullptr);

    bool seen = false;
    std::string title;
    std::wstring caption;
    HWND window = nullptr;
    // Waits both for the dialog to be placed on screen and for the store to have served the
    // feedback page once.
    probe_ = [&] {
        window = DuiLib::FindWindowW(ui::kDialogClassName, nullptr);
        if (window == nullptr || test::OuterWindowRect(window).right <= 0 ||
            Store().Count(feedback) == 0) {
            Later(50, probe_);
            return;
        }
        seen = true;
        title = test::X11WindowTitle(window);
        caption = DuiLib::GetWindowPaintManager(window)->FindControl(L"caption")->GetText();
        EXPECT_EQ(DuiLib::GetWindowOwner(window), h_);
        Pump(800);
        test::SaveScreenshot(window, "mainframe_feedback");
        DuiLib::PostMessageW(window, WM_CLOSE, 0, 0);
    };
    Later(50, probe_);
    ASSERT_TRUE(test::RealClickControl(menu->GetHWND(), item));
    ASSERT_TRUE(PumpUntil([&] { return seen && !DuiLib::IsWindow(window); }, 30000));
    EXPECT_EQ(title, "意见反馈");
    EXPECT_EQ(caption, L"意见反馈");
    // Exactly one request for the page, and the main window survives closing the feedback window.
    EXPECT_EQ(Store().Count(feedback), 1);
    EXPECT_TRUE(DuiLib::IsWindow(h_));
}

}  // namespace
}  // namespace lumat::mainframe
