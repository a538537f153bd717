#pragma once

// The template download dialog: fetches one file on a worker thread into "<target>.tmp",
// shows the progress, and once the whole file has arrived moves it to the target, enters it
// in the downloaded-documents record and offers to open it. The open button asks the owner
// to open the file (WM_OPEN_DOCUMENT with the final path) and closes the dialog. Every way
// of closing stops a running transfer at once and deletes the working file; the dialog
// closes with 1.
//
// The creator owns the object: it makes it (on the stack or the heap), runs it with
// RunModal(owner, style, exStyle) and deletes it afterwards; the dialog never deletes
// itself. One dialog at a time: the stop flag that ends a transfer is the process's one.

#include <chrono>
#include <memory>
#include <string>

#include "ui/plain_dialog.h"

namespace lumat::downloads {

struct TransferRun;

class CDownloadDlg : public ui::CPlainDialog {
  public:
    // url: the file's address as the page sent it; displayName: shown in
    // text_download_name; owner: receives WM_OPEN_DOCUMENT; targetPath: where the file is
    // to end up (UTF-8), chosen by the user.
    CDownloadDlg(std::string url, std::wstring displayName, HWND owner, std::string targetPath);
    ~CDownloadDlg() override;

    enum class State { Downloading, Failed, Complete, Closed };
    State GetState() const { return m_state; }
    // The working file, "<target>.tmp".
    const std::string& TempPath() const { return m_tempPath; }
    // The target once the download is complete and moved there; empty before.
    const std::string& FinalPath() const { return m_finalPath; }

  protected:
    void OnWindowInit() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  private:
    void OnProgress(LPARAM percent);
    void ShowHeldProgress();
    void StopProgressTimer();
    void OnTransferDone();
    void OnTransferFailed();
    void EnterFailedState();
    // Stops a running worker (waiting for it at most 30 s), deletes the working file.
    void StopWorker();

    HWND m_owner;
    std::string m_url;
    std::wstring m_displayName;
    std::string m_tempPath;
    std::string m_finalPath;
    State m_state = State::Downloading;
    bool m_openPosted = false;
    DuiLib::CProgressUI* m_progress = nullptr;
    int m_heldPercent = -1;  // a value not shown yet, or -1
    std::chrono::steady_clock::time_point m_lastRepaint;
    bool m_progressTimerSet = false;
    std::shared_ptr<TransferRun> m_run;
};

}  // namespace lumat::downloads
