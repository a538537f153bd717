#include "downloads/download_dlg.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "account/login_state.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "documents/downloaded_docs.h"
#include "documents/template_url.h"
#include "downloads/download_worker.h"
#include "messages/client_messages.h"
#include "net/api_request.h"
#include "platform/cancel.h"
#include "platform/codepage.h"

namespace lumat::downloads {

using namespace DuiLib;

namespace {

constexpr wchar_t kTitle[] = L"download_title";
constexpr wchar_t kName[] = L"text_download_name";
constexpr wchar_t kProgress[] = L"progress_download";
constexpr wchar_t kStopButton[] = L"btn_stop_download";
constexpr wchar_t kOpenButton[] = L"btn_open_file";
constexpr wchar_t kCloseButton[] = L"btnClose";
constexpr char kTempSuffix[] = ".tmp";

// The bar is repainted at most this often. On a fast line a whole percent can arrive every
// few milliseconds, and repainting at that rate would take processor time from the
// transfer for a difference nobody sees; a value held back is shown when the gap is over.
constexpr auto kMinRepaintGap = std::chrono::milliseconds(50);
// The window timer that shows a held-back value. Window timers of controls are numbered
// from 0x1000 up, so this one cannot meet theirs.
constexpr UINT_PTR kProgressTimer = 0x0D01;

// The longest the dialog waits for its worker to end once it has been told to stop. The
// stop reaches a transfer at once, so this only bounds a worker stuck outside it.
constexpr auto kStopWait = std::chrono::seconds(30);

}  // namespace

// The worker's thread and what it shares with the dialog. The worker holds it too, so that
// a worker the dialog had to give up on (see StopWorker) never reaches a dialog gone by.
struct TransferRun {
    platform::CancelSource cancel;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::thread thread;

    // True when the worker has ended within the wait; its thread is then joined.
    bool WaitFor(std::chrono::steady_clock::duration wait) {
        bool done;
        {
            std::unique_lock lock(mutex);
            done = ended.wait_for(lock, wait, [this] { return finished; });
        }
        if (done && thread.joinable())
            thread.join();
        return done;
    }
};

CDownloadDlg::CDownloadDlg(std::string url, std::wstring displayName, HWND owner,
                           std::string targetPath)
    : CPlainDialog(L"dlg_download"),
      m_owner(owner),
      m_url(std::move(url)),
      m_displayName(std::move(displayName)),
      m_tempPath(std::move(targetPath) + kTempSuffix) {}

CDownloadDlg::~CDownloadDlg() {
    // A window that never closed through OnClose (destroyed some other way) still must not
    // leave its worker writing.
    StopWorker();
}

void CDownloadDlg::OnWindowInit() {
    if (CControlUI* name = m_pm.FindControl(kName))
        name->SetText(m_displayName.c_str());
    if (CControlUI* bar = m_pm.FindControl(kProgress))
        m_progress = static_cast<CProgressUI*>(bar->GetInterface(L"Progress"));

    auto run = std::make_shared<TransferRun>();
    TransferJob job{m_url, std::filesystem::path(m_tempPath), net::DefaultCaFile()};
    HWND dialog = m_hWnd;
    // Cleared here rather than on the worker, so that a stop asked for before the worker
    // gets going is never undone by it.
    DownloadStopFlag().store(0);
    auto work = [run, job = std::move(job), dialog] {
        TransferOutcome outcome = TransferOutcome::Failed;
        try {
            outcome = RunTemplateTransfer(job, run->cancel.Token(), [dialog](int percent) {
                if (DuiLib::IsWindow(dialog))
                    DuiLib::PostMessageW(dialog, WM_DOWNLOAD_PROGRESS, 0, percent);
            });
        } catch (const std::exception& e) {
            app::DebugTrace(L"download worker: %ls\n", platform::Utf8ToWide(e.what()).c_str());
        } catch (...) {
            app::DebugTrace(L"download worker: unknown exception\n");
        }
        if (outcome == TransferOutcome::Complete)
            DuiLib::PostMessageW(dialog, WM_DOWNLOAD_DONE, 0, 0);
        else if (outcome == TransferOutcome::Failed)
            DuiLib::PostMessageW(dialog, WM_DOWNLOAD_FAILED, 0, 0);
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->ended.notify_all();
    };
    try {
        run->thread = std::thread(std::move(work));
    } catch (const std::system_error&) {
        // No thread could be made: nothing was fetched, and the dialog says so.
        EnterFailedState();
        return;
    }
    m_run = std::move(run);
}

void CDownloadDlg::OnClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr)
        return;
    const CStdString& name = msg.pSender->GetName();
    if (name == kOpenButton) {
        // A second click before the close arrives must not open the document twice.
        if (m_state == State::Complete && !m_openPosted) {
            m_openPosted = true;
            PostOwnedMessage(m_owner, WM_OPEN_DOCUMENT, 0,
                             std::make_unique<std::string>(m_finalPath));
        }
        Close(1);
    } else if (name == kStopButton || name == kCloseButton) {
        Close(1);
    } else {
        CPlainDialog::OnClick(msg);
    }
}

LRESULT CDownloadDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    switch (uMsg) {
        case WM_DOWNLOAD_PROGRESS:
            OnProgress(lParam);
            bHandled = true;
            return 0;
        case WM_DOWNLOAD_DONE:
            OnTransferDone();
            bHandled = true;
            return 0;
        case WM_DOWNLOAD_FAILED:
            OnTransferFailed();
            bHandled = true;
            return 0;
        case WM_TIMER:
            if (wParam == kProgressTimer) {
                if (m_state == State::Downloading)
                    ShowHeldProgress();
                else
                    StopProgressTimer();
                bHandled = true;
                return 0;
            }
            return CPlainDialog::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
        default:
            return CPlainDialog::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }
}

void CDownloadDlg::OnProgress(LPARAM percent) {
    if (m_progress == nullptr || m_state != State::Downloading)
        return;
    if (percent == kProgressUnknown) {
        m_progress->SetIndeterminate(true);
        return;
    }
    m_heldPercent = static_cast<int>(percent);
    auto sinceRepaint = std::chrono::steady_clock::now() - m_lastRepaint;
    if (sinceRepaint >= kMinRepaintGap) {
        ShowHeldProgress();
    } else if (!m_progressTimerSet) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(kMinRepaintGap - sinceRepaint);
        m_progressTimerSet = SetTimer(m_hWnd, kProgressTimer, static_cast<UINT>(wait.count())) != 0;
    }
}

void CDownloadDlg::ShowHeldProgress() {
    StopProgressTimer();
    if (m_progress == nullptr || m_heldPercent < 0)
        return;
    m_progress->SetIndeterminate(false);
    m_progress->SetValue(m_heldPercent);
    m_heldPercent = -1;
    m_lastRepaint = std::chrono::steady_clock::now();
}

void CDownloadDlg::StopProgressTimer() {
    if (m_progressTimerSet)
        KillTimer(m_hWnd, kProgressTimer);
    m_progressTimerSet = false;
}

void CDownloadDlg::OnTransferDone() {
    if (m_state != State::Downloading)
        return;
    if (m_run)
        m_run->WaitFor(kStopWait);
    std::string finalPath =
        m_tempPath.size() >= 4 ? m_tempPath.substr(0, m_tempPath.size() - 4) : m_tempPath;
    std::error_code error;
    std::filesystem::rename(m_tempPath, finalPath, error);
    if (error) {
        // The file is not where the user asked for it, so there is nothing to record or
        // open; closing deletes the working file.
        app::DebugTrace(L"download: the finished file could not be moved to its name\n");
        EnterFailedState();
        return;
    }
    m_finalPath = std::move(finalPath);
    m_state = State::Complete;
    StopProgressTimer();
    if (m_progress != nullptr) {
        m_progress->SetIndeterminate(false);
        m_progress->SetValue(m_progress->GetMaxValue());
    }
    ShowWindow(kStopButton, false);
    ShowWindow(kOpenButton, true);
    SetDlgItemTextW(kTitle, app::Text(L"DownloadComplete").c_str());

    if (auto parts = documents::ParseTemplateUrl(m_url)) {
        documents::RecordDownload(account::LoginState::Instance().UserIdText(),
                                  platform::AnsiToWide(parts->documentId),
                                  std::filesystem::path(m_finalPath));
    }
}

void CDownloadDlg::OnTransferFailed() {
    if (m_state != State::Downloading)
        return;
    EnterFailedState();
}

void CDownloadDlg::EnterFailedState() {
    m_state = State::Failed;
    StopProgressTimer();
    if (m_progress != nullptr)
        m_progress->SetIndeterminate(false);
    SetDlgItemTextW(kTitle, app::Text(L"DownloadFailed").c_str());
}

void CDownloadDlg::StopWorker() {
    if (!m_run)
        return;
    std::shared_ptr<TransferRun> run = std::move(m_run);
    {
        std::lock_guard lock(run->mutex);
        if (!run->finished) {
            DownloadStopFlag().store(-2);
            run->cancel.Cancel();
        }
    }
    if (!run->WaitFor(kStopWait)) {
        // The worker holds its own share of the run and posts only to a handle, which is
        // safe once the window is gone, so it may finish on its own.
        app::DebugTrace(L"download: the worker did not stop in time\n");
        run->thread.detach();
    }
}

LRESULT CDownloadDlg::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    StopWorker();
    StopProgressTimer();
    std::error_code ignored;
    std::filesystem::remove(m_tempPath, ignored);
    m_progress = nullptr;
    LRESULT result = CPlainDialog::OnClose(uMsg, wParam, lParam, bHandled);
    m_state = State::Closed;
    return result;
}

}  // namespace lumat::downloads
