#pragma once

// The toolbox: a pop-up list of companion tools under the main window's toolbox button.
// The list is not built into the client: it is the package "toolbox.dat" in the data
// folder, a ZIP archive in the window library's resource format whose "skin.xml" lays out
// the pop-up and carries each tool's data in its rows. The package is refreshed by a worker
// when the toolbox server announces a newer version.
//
// Each row is a web page (opened in the browser), an installed program (started), or a
// program to get: its installer is downloaded from the toolbox server with progress in the
// row, then run (directly when the client runs as root, through pkexec otherwise).
//
// CToolbox is the pop-up window and the progress sink of its downloads. Workers never touch
// a control: they post WM_TOOL_* to the pop-up, which updates its rows. Destroying the
// pop-up (or the object) signals the stop event, which ends a package fetch, an installer
// download and the wait for an installer at once; the installer itself keeps running.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/file_downloader.h"
#include "maintenance/toolbox_rules.h"
#include "net/fallback_fetch.h"
#include "platform/cancel.h"
#include "uilib/uilib.h"

namespace lumat::maintenance {

inline constexpr wchar_t kToolboxClassName[] = L"ROKToolbox";
// The caption names of the list's caption table.
inline constexpr wchar_t kCaptionOpen[] = L"open";
inline constexpr wchar_t kCaptionGet[] = L"get";
inline constexpr wchar_t kCaptionLearn[] = L"learn";
inline constexpr wchar_t kCaptionInstalling[] = L"installing";
// The named parts of the package's layout.
inline constexpr wchar_t kToolListName[] = L"list";
inline constexpr wchar_t kToolButtonName[] = L"button";
inline constexpr wchar_t kToolProgressName[] = L"progress";

class CToolbox : public DuiLib::CWindowWnd, public DuiLib::INotifyUI, public IDownLoadCallBack {
  public:
    // Where the toolbox finds what it works with. Default() gives the process's own values;
    // tests give their own folder and server.
    struct Config {
        std::filesystem::path dataDir;  // the package and downloaded installers
        std::wstring toolboxBase;       // "scheme://host[:port]" of the toolbox server
        std::filesystem::path caFile;   // extra CA bundle for https
        net::FallbackLimits fetchLimits;
        // Today's day of the month (1 to 31), local time.
        std::function<int()> dayOfMonth;
        // Whether an installer may be started directly (the client runs as root); otherwise
        // it goes through the elevation command.
        std::function<bool()> runsAsAdmin;
        // The program that runs an installer with the administrator's rights.
        std::string elevationCommand = "pkexec";
        // Opens a web row's address; by default the desktop's handler, then xdg-open.
        std::function<bool(const std::string& url)> openUrl;

        static Config Default();
    };

    explicit CToolbox(Config config = Config::Default());
    // Destroys the pop-up when it exists and stops and joins every worker.
    ~CToolbox() override;

    // Whether "toolbox.dat" exists in the data folder.
    bool PackageExists() const;
    // Starts the package update unless ToolboxDay already holds today's day of the month;
    // when the first package arrives on a machine that had none, notifyMessage is posted to
    // notifyWindow (if it is still a window). True when a worker started.
    bool StartUpdate(const std::wstring& channel, HWND notifyWindow, UINT notifyMessage);
    // Shows the pop-up with its top-left corner at the screen position (x, y), owned by
    // owner's window. The first call reads the package and makes the pop-up; nothing
    // happens when the package is missing, unreadable or refused.
    void Show(DuiLib::CPaintManagerUI* owner, int x, int y);

    // For tests and the main window: the pop-up's paint manager, whether the package worker
    // runs, waiting for it, and the install workers still running.
    DuiLib::CPaintManagerUI& PaintManager() { return m_pm; }
    bool IsUpdating() const { return m_updateRunning.load(); }
    void WaitForUpdate();
    size_t RunningInstalls() const;

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void Notify(DuiLib::TNotifyUI& msg) override;

    // IDownLoadCallBack, on an install worker; the context is the row index.
    void OnHttpStatus(unsigned status, int context) override;
    void OnContentLength(const std::wstring& urlPath, uint64_t total, int context) override;
    int OnProgress(bool failed, int reserved, uint64_t received, uint64_t total,
                   int context) override;
    void OnFinished(int context) override;

  protected:
    const wchar_t* GetWindowClassName() const override { return kToolboxClassName; }

  private:
    struct Install {
        int row;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    struct RowData {
        DuiLib::CControlUI* row = nullptr;
        std::wstring url, regedit, exe, installer, setupCommand;
    };

    void RunUpdate(std::wstring channel, HWND notifyWindow, UINT notifyMessage,
                   platform::CancelToken stop);
    void RunInstall(int row, std::wstring url, std::wstring setupCommand,
                    platform::CancelToken stop);
    bool OnCreate();
    void Place();
    void Hide();
    void RefreshRows();
    // installEnded: the row's install worker has just reported its end (it may not have
    // left its thread yet), so the row is not kept as "installing".
    void RefreshRow(int index, bool installEnded = false);
    RowData Row(int index) const;
    DuiLib::CControlUI* RowPart(int index, const wchar_t* name) const;
    std::filesystem::path InstallFolder(const RowData& row) const;
    void OnItemButton(DuiLib::CControlUI* button);
    void StartInstall(int index, const RowData& row);
    bool InstallRunning(int index) const;
    void ApplyWorkerMessage(UINT uMsg, WPARAM wParam, int row);
    // Signals the stop event and joins every worker; safe to call more than once.
    void StopWorkers();

    Config m_config;
    DuiLib::CPaintManagerUI m_pm;
    DuiLib::CPaintManagerUI* m_owner = nullptr;
    DuiLib::CListUI* m_list = nullptr;
    std::wstring m_captionOpen, m_captionGet, m_captionLearn, m_captionInstalling;
    int m_posX = 0;
    int m_posY = 0;
    HWND m_rootWindow = nullptr;
    std::string m_package;

    // The stop event: cancelled when the pop-up is destroyed.
    platform::CancelSource m_stopEvent;
    std::atomic<bool> m_stopping{false};
    std::thread m_updateWorker;
    std::atomic<bool> m_updateRunning{false};
    mutable std::mutex m_installMutex;
    std::vector<Install> m_installs;
};

}  // namespace lumat::maintenance
