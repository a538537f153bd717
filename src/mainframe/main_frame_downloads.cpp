// The main window's template downloads, the opening of saved documents and the feedback
// window.

#include <filesystem>
#include <optional>
#include <system_error>

#include "account/login_state.h"
#include "app/app_paths.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "app/settings.h"
#include "browser/web_browser_dlg.h"
#include "documents/downloaded_docs.h"
#include "documents/template_url.h"
#include "downloads/download_dlg.h"
#include "mainframe/main_frame.h"
#include "mainframe/main_frame_commands.h"
#include "platform/codepage.h"
#include "uilib/ui_file_dialog.h"

namespace lumat::mainframe {

using namespace DuiLib;

namespace {

// The feedback window: an overlapped, visible top-level window.
constexpr DWORD kFeedbackStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
// The download dialog: a visible pop-up with caption and system menu, as the message box.
constexpr DWORD kDownloadDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;

}  // namespace

void CMainFrame::OnDownloadTemplateRequested(std::unique_ptr<DownloadCommand> command) {
    if (!command)
        return;
    StartUserInfoRefresh();

    const std::filesystem::path& dataDir = app::AppPaths::Get().dataDir;
    std::error_code error;
    std::filesystem::create_directories(documents::TemplateFolder(dataDir), error);

    // An address too long, or one that names no file, ends the command without a word.
    std::optional<documents::TemplateUrlParts> parts = documents::ParseTemplateUrl(command->url);
    if (!parts)
        return;

    // A copy saved before and still on disk is opened instead of being fetched again.
    std::filesystem::path recorded =
        documents::LookupDownload(account::LoginState::Instance().UserIdText(),
                                  platform::AnsiToWide(parts->documentId), dataDir);
    if (!recorded.empty() && std::filesystem::is_regular_file(recorded, error)) {
        PostOwnedMessage(m_hWnd, WM_OPEN_DOCUMENT, 0,
                         std::make_unique<std::string>(recorded.string()));
        return;
    }

    // One download at a time: the download dialog's stop flag is the process's one, and a
    // second command (a double click on a card) must not stack a second Save As dialog on
    // the first.
    if (m_downloadRunning) {
        app::DebugTrace(L"main window: a download is running; %s is not started\n",
                        command->url.c_str());
        return;
    }
    m_downloadRunning = true;
    SaveAsFilter filter = SaveAsFilterFor(parts->extension);
    CMyFileDialog saveAs(m_hWnd);
    saveAs.SetFileName(SaveAsFileName(command->title));
    saveAs.SetDefaultExtension(platform::AnsiToWide(parts->extension));
    saveAs.AddFilter({filter.name, filter.pattern});
    HWND window = m_hWnd;
    std::string target = saveAs.DoModal();
    // The window may have been closed while a dialog ran; then this object is gone too.
    if (!DuiLib::IsWindow(window))
        return;
    if (!target.empty()) {
        RunDownloadDialog(*command, target);
        if (!DuiLib::IsWindow(window))
            return;
    }
    m_downloadRunning = false;
}

void CMainFrame::RunDownloadDialog(const DownloadCommand& command, const std::string& targetPath) {
    // The dialog never deletes itself: it lives here until its modal run is over. Its open
    // button asks this window to open the file through WM_OPEN_DOCUMENT.
    downloads::CDownloadDlg dialog(command.url, command.title, m_hWnd, targetPath);
    dialog.RunModal(m_hWnd, kDownloadDialogStyle, 0);
}

void CMainFrame::OnOpenDocument(std::unique_ptr<std::string> path) {
    OpenDocument(path ? *path : std::string(), DesktopDocumentOpeners());
}

void CMainFrame::OnFeedbackRequested() {
    browser::CWebBrowserDlg feedback(
        FeedbackUrl(app::ServersConfig::Get().Base(app::ServerRole::Feedback)));
    std::wstring title = app::Text(kFeedbackKey);
    if (feedback.Create(m_hWnd, title.c_str(), kFeedbackStyle, 0) == nullptr)
        return;
    feedback.SetCaption(title.c_str());
    feedback.CenterWindow();
    feedback.ShowModal();
}

}  // namespace lumat::mainframe
