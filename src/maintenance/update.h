#pragma once

// The self-update. One process-wide CUpdate runs a check on a worker thread, one at a time:
//  - the automatic check, at most once a day when the main window opens: it sends the
//    install and daily reports, downloads a newer installer silently (remembered in
//    config.ini as HasNewInstaller) and uploads a crash record left by an earlier run;
//  - the requested check, when the user picks the update command: it tells its owner how it
//    ended ("Updating", "NoVersion", "NotUpdate", "UpdateFail" or "HasUpdate") and shows a
//    desktop notification while it downloads.
// The installer is started only when the user agrees: the owner asks the "HasUpdate"
// question on its own thread and calls RunInstaller on Yes.
//
// The worker never touches a window. It hands outcomes to an IUpdateOwner, whose
// implementation (the main window) posts them to itself and shows them on the main thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "maintenance/version_text.h"
#include "net/fallback_fetch.h"
#include "platform/cancel.h"
#include "platform/win_types.h"

namespace lumat::stats {
class CStatReporter;
}

namespace lumat::maintenance {

// How a requested check ended, or what it asks of the user.
enum class UpdateOutcome {
    Updating,    // a check is running already
    NoVersion,   // the version file is missing, empty or without its prefix
    NotUpdate,   // the server's version is not newer than the installed one
    UpdateFail,  // the installer could not be downloaded (or did not match its digest)
    HasUpdate,   // an installer is ready: ask whether to install it now (Yes/No)
};

// The language key, in the Message section, of an outcome's message box.
const wchar_t* OutcomeMessageKey(UpdateOutcome outcome);
// The Windows message-box kind the outcome is shown with: information (0x40), or Yes/No
// (4) for HasUpdate.
unsigned OutcomeMessageKind(UpdateOutcome outcome);

// The owner of requested checks: the main window.
class IUpdateOwner {
  public:
    // Called on the update worker, or on the thread that called CheckNow (for "Updating"
    // and for an installer that is already waiting). It must not block and must not call
    // back into CUpdate: it hands the outcome to the main thread, e.g. by posting a window
    // message, where the message box is shown; for HasUpdate, a Yes answer there calls
    // CUpdate::RunInstaller.
    virtual void OnUpdateOutcome(UpdateOutcome outcome) = 0;

  protected:
    ~IUpdateOwner() = default;
};

// The update server's resources.
inline constexpr char kVersionFilePath[] = "/windows/newversion.htm";
inline constexpr char kInstallerUrlPath[] = "/windows/LUMATSetup.exe";
// The installer's name in the data folder.
inline constexpr char kInstallerFileName[] = "LUMATSetup.exe";
// The crash record sent by the automatic check when its size is within these bounds.
inline constexpr uintmax_t kErrorFileMinBytes = 1;
inline constexpr uintmax_t kErrorFileMaxBytes = 2097152;  // 2 MiB

class CUpdate {
  public:
    // Where a CUpdate finds what it works with. Default() gives the process's own values;
    // tests give their own folder, servers and reporter.
    struct Config {
        std::filesystem::path dataDir;  // installer, its working file, the crash record
        std::wstring updateBase;        // "scheme://host[:port]" of the update server
        std::filesystem::path caFile;   // extra CA bundle for https
        stats::CStatReporter* reporter = nullptr;
        net::FallbackLimits fetchLimits;
        // Today's day of the month (1 to 31), local time.
        std::function<int()> dayOfMonth;
        // Starts the installer (the package installer of the desktop); true when started.
        std::function<bool(const std::filesystem::path&)> openInstaller;
        // Shows and withdraws the download notice; by default a desktop notification.
        std::function<bool(const std::wstring& title, const std::wstring& text)> showNotice;
        std::function<void()> withdrawNotice;

        static Config Default();
    };

    // The process-wide instance, made with Config::Default() on first use.
    static CUpdate& Instance();

    explicit CUpdate(Config config);
    // Stops a running check and waits for its worker.
    ~CUpdate();
    CUpdate(const CUpdate&) = delete;
    CUpdate& operator=(const CUpdate&) = delete;

    // True while a worker runs; a worker that has ended is joined here.
    bool IsChecking();
    // The automatic trigger: unless UpdateDay already holds today's day of the month (or a
    // check runs), stores today's day there and starts the automatic check. True when it
    // started one.
    bool StartDailyCheck();
    // The requested check for owner (see IUpdateOwner). While a check runs the owner is
    // told "Updating"; when an installer is already waiting it is told "HasUpdate" at once,
    // without asking the server; otherwise a worker starts. The owner is kept until the
    // next CheckNow or ReleaseOwner, and must call ReleaseOwner before it goes.
    void CheckNow(IUpdateOwner* owner);
    // Forgets owner if it is the current one; a running check then tells nobody. Safe to
    // call while a worker runs.
    void ReleaseOwner(IUpdateOwner* owner);
    // Calls a running check off at once (the fetch and the download end; a statistics
    // report under way still runs to its own end) and waits for its worker.
    void Stop();

    // The owner's Yes to "HasUpdate": starts the installer when it is still there. True
    // when it was started.
    bool RunInstaller();
    // What the owner does with an outcome once it is on the main thread: shows its keyed
    // message box owned by window; for HasUpdate that is the Yes/No question, and Yes starts
    // the installer. True when the installer was started.
    bool ShowOutcome(UpdateOutcome outcome, HWND window);

    // HasNewInstaller is set in config.ini and the installer exists in the data folder.
    bool HasPendingInstaller() const;
    std::filesystem::path InstallerPath() const;

  private:
    void StartWorker(bool automatic);
    void Work(bool automatic, platform::CancelToken cancel);
    void RunAutomaticCheck(const platform::CancelToken& cancel);
    void RunRequestedCheck(const platform::CancelToken& cancel);
    // The version file, or nothing when it cannot be read or lacks its prefix.
    std::optional<VersionFile> FetchVersionFile(const platform::CancelToken& cancel);
    // Deletes the old installer and downloads the new one, checked against the version
    // file's digest when it names one; true when it is in place.
    bool DownloadInstaller(const VersionFile& version, const platform::CancelToken& cancel);
    // Tells the owner "HasUpdate" when the installer file exists; true when it did.
    bool OfferInstaller();
    void MarkInstallerPending();
    void UploadErrorFile(const platform::CancelToken& cancel);
    void Tell(UpdateOutcome outcome);

    Config config_;
    std::mutex workerMutex_;  // worker_, running_ and cancel_, for the threads that start
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::optional<platform::CancelSource> cancel_;
    std::mutex ownerMutex_;
    IUpdateOwner* owner_ = nullptr;
};

}  // namespace lumat::maintenance
