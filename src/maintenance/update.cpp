/*
 * Runs the client's update checks on a single worker thread. The daily automatic check reports the
 * install and daily-active actions, fetches the version file, silently downloads a newer
 * installer, and uploads a crash record. The user-requested check reports each outcome to the
 * registered owner and shows a desktop notice while it downloads. StartDailyCheck and CheckNow
 * start the worker through StartWorker, IsChecking joins a worker that has finished, and Stop
 * cancels and joins it. worker_ and cancel_ are guarded by workerMutex_ and owner_ by ownerMutex_,
 * while running_ is cleared by the worker as its last step. A downloaded installer is marked
 * pending in the update configuration, so a later CheckNow offers it without going to the network.
 */
#include "maintenance/update.h"

#include <ctime>
#include <memory>
#include <system_error>

#include "app/app_paths.h"
#include "app/crash.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "app/settings.h"
#include "maintenance/file_downloader.h"
#include "platform/codepage.h"
#include "platform/desktop_notify.h"
#include "platform/package_installer.h"
#include "platform/registry.h"
#include "stats/stat_reporter.h"

namespace lumat::maintenance {

namespace {

// The theme icon the download notice carries: the one the client's package installs.
constexpr char kNoticeIconName[] = "lumat";
// The longest notice title and text, as the tray balloon this notice stands for had them.
constexpr size_t kNoticeTitleChars = 63;
constexpr size_t kNoticeTextChars = 255;

// localtime_r is used because it writes into the caller's tm rather than shared storage. tm_mday
// runs from 1 to 31.
int LocalDayOfMonth() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

// Truncates by wchar_t units. A title of 70 units keeps its first 63.
std::wstring Cut(std::wstring text, size_t chars) {
    if (text.size() > chars)
        text.resize(chars);
    return text;
}

// Withdraws the download notice on every way out of the download.
class NoticeGuard {
  public:
    NoticeGuard() = default;
    ~NoticeGuard() { Withdraw(); }
    NoticeGuard(const NoticeGuard&) = delete;
    NoticeGuard& operator=(const NoticeGuard&) = delete;
    void Arm(std::function<void()> withdraw) { withdraw_ = std::move(withdraw); }
    // The function is moved out and cleared before it runs. After an explicit Withdraw, the
    // destructor's call then does nothing, so the notice is withdrawn once.
    void Withdraw() {
        if (withdraw_) {
            auto withdraw = std::move(withdraw_);
            withdraw_ = nullptr;
            withdraw();
        }
    }

  private:
    std::function<void()> withdraw_;
};

}  // namespace

// These keys are what app::ShowMessage receives. A value outside the enum falls through to the
// empty key.
const wchar_t* OutcomeMessageKey(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::Updating:
            return L"Updating";
        case UpdateOutcome::NoVersion:
            return L"NoVersion";
        case UpdateOutcome::NotUpdate:
            return L"NotUpdate";
        case UpdateOutcome::UpdateFail:
            return L"UpdateFail";
        case UpdateOutcome::HasUpdate:
            return L"HasUpdate";
    }
    return L"";
}

unsigned OutcomeMessageKind(UpdateOutcome outcome) {
    // The two values match the Win32 MessageBox flags MB_ICONINFORMATION and MB_YESNO: only
    // HasUpdate asks a question.
    constexpr unsigned kInformation = 0x40;
    constexpr unsigned kYesNo = 4;
    return outcome == UpdateOutcome::HasUpdate ? kYesNo : kInformation;
}

CUpdate::Config CUpdate::Config::Default() {
    Config config;
    config.dataDir = app::AppPaths::Get().dataDir;
    const app::ServersConfig& servers = app::ServersConfig::Get();
    config.updateBase = servers.Base(app::ServerRole::Update);
    config.caFile = servers.caFile;
    config.reporter = &stats::CStatReporter::Instance();
    return config;
}

CUpdate& CUpdate::Instance() {
    static CUpdate update(Config::Default());
    return update;
}

// The caller's config is kept, and only members left empty get the defaults.
CUpdate::CUpdate(Config config) : config_(std::move(config)) {
    // The process-wide records a worker reads are made before this object, so that they are
    // torn down after it at exit, when the destructor still waits for a worker.
    app::UpdateConfig::Current();
    if (config_.reporter == nullptr)
        config_.reporter = &stats::CStatReporter::Instance();
    if (!config_.dayOfMonth)
        config_.dayOfMonth = LocalDayOfMonth;
    if (!config_.openInstaller)
        config_.openInstaller = platform::OpenPackageInstaller;
    // When either notice function is missing, both are replaced so they share one notification
    // object. A caller's show cannot be paired with the default withdraw.
    if (!config_.showNotice || !config_.withdrawNotice) {
        // One notice at a time, shown and withdrawn by the worker that downloads.
        auto notice = std::make_shared<platform::DesktopNotification>();
        config_.showNotice = [notice](const std::wstring& title, const std::wstring& text) {
            return notice->Show(platform::WideToUtf8(title), platform::WideToUtf8(text),
                                kNoticeIconName);
        };
        config_.withdrawNotice = [notice] { notice->Withdraw(); };
    }
}

CUpdate::~CUpdate() {
    Stop();
}

// A worker that has cleared running_ is joined here. This keeps worker_ from being left joinable
// once the check has ended.
bool CUpdate::IsChecking() {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (!worker_.joinable())
        return false;
    if (running_)
        return true;
    worker_.join();
    return false;
}

// The day is stored before the worker starts, so a failed or cancelled check is not retried until
// another day. Only the day of the month is kept: a stored 5 also matches the 5th of a later
// month.
bool CUpdate::StartDailyCheck() {
    if (IsChecking())
        return false;
    const int today = config_.dayOfMonth();
    uint32_t stored = 0;
    // When the value cannot be read, stored stays 0, which no day from 1 to 31 equals, so a check
    // starts.
    platform::RegGetDword(platform::Hive::CurrentUser, platform::kLumatKey, app::reg::kUpdateDay,
                          stored);
    if (stored == static_cast<uint32_t>(today))
        return false;
    platform::RegSetDword(platform::Hive::CurrentUser, platform::kLumatKey, app::reg::kUpdateDay,
                          static_cast<uint32_t>(today));
    StartWorker(true);
    return true;
}

// The owner is set first so that the Updating or HasUpdate outcome below reaches the caller. A
// pending installer is offered without fetching anything.
void CUpdate::CheckNow(IUpdateOwner* owner) {
    {
        std::lock_guard<std::mutex> lock(ownerMutex_);
        owner_ = owner;
    }
    if (IsChecking()) {
        Tell(UpdateOutcome::Updating);
        return;
    }
    if (HasPendingInstaller()) {
        OfferInstaller();
        return;
    }
    StartWorker(false);
}

// The owner is cleared only when it is the caller, so a newer owner set by CheckNow is not
// dropped.
void CUpdate::ReleaseOwner(IUpdateOwner* owner) {
    std::lock_guard<std::mutex> lock(ownerMutex_);
    if (owner_ == owner)
        owner_ = nullptr;
}

void CUpdate::Stop() {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (cancel_)
        cancel_->Cancel();
    if (worker_.joinable())
        worker_.join();
}

bool CUpdate::RunInstaller() {
    std::error_code error;
    const std::filesystem::path installer = InstallerPath();
    if (!std::filesystem::is_regular_file(installer, error))
        return false;
    return config_.openInstaller(installer);
}

// Returns true only for HasUpdate answered Yes (6, IDYES) whose installer was then opened. Any
// other outcome just shows its message.
bool CUpdate::ShowOutcome(UpdateOutcome outcome, HWND window) {
    constexpr int kAnswerYes = 6;  // IDYES
    const int answer =
        app::ShowMessage(OutcomeMessageKey(outcome), window, OutcomeMessageKind(outcome));
    return outcome == UpdateOutcome::HasUpdate && answer == kAnswerYes && RunInstaller();
}

// Both the pending flag and a regular file at the installer path are required.
bool CUpdate::HasPendingInstaller() const {
    std::error_code error;
    return app::UpdateConfig::Current().HasNewInstaller() &&
           std::filesystem::is_regular_file(InstallerPath(), error);
}

std::filesystem::path CUpdate::InstallerPath() const {
    return config_.dataDir / kInstallerFileName;
}

// Each run gets a fresh cancel source, so cancelling an earlier run does not cancel this one.
// running_ is set before the thread starts, so IsChecking sees a check at once.
void CUpdate::StartWorker(bool automatic) {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (worker_.joinable())
        worker_.join();  // only an ended worker is left here: callers ask IsChecking first
    cancel_.emplace();
    running_ = true;
    worker_ = std::thread(&CUpdate::Work, this, automatic, cancel_->Token());
}

void CUpdate::Work(bool automatic, platform::CancelToken cancel) {
    app::ThreadSignalStack signalStack;
    // Nothing may leave the worker: a failure ends the check, traced, and the next check
    // starts afresh.
    if (automatic) {
        try {
            RunAutomaticCheck(cancel);
        } catch (const app::CSEHException& e) {
            LUMAT_TRACE_SEH(e);
        } catch (...) {
            LUMAT_TRACE_CAUGHT();
        }
    } else {
        try {
            RunRequestedCheck(cancel);
        } catch (...) {
            LUMAT_TRACE_CAUGHT();
        }
    }
    // Clearing running_ last lets IsChecking and StartWorker join this thread.
    running_ = false;
}

void CUpdate::RunRequestedCheck(const platform::CancelToken& cancel) {
    const std::wstring installed = app::InstalledVersion();
    const std::optional<VersionFile> version = FetchVersionFile(cancel);
    // A cancelled check ends without telling the owner any outcome.
    if (cancel.IsCancelled())
        return;
    if (!version) {
        Tell(UpdateOutcome::NoVersion);
        return;
    }
    if (!IsNewer(version->version, installed)) {
        Tell(UpdateOutcome::NotUpdate);
        return;
    }

    // The notice is shown only when an owner is registered. It is armed only when showing
    // succeeded, so a failed show is never withdrawn.
    bool hasOwner = false;
    {
        std::lock_guard<std::mutex> lock(ownerMutex_);
        hasOwner = owner_ != nullptr;
    }
    NoticeGuard notice;
    if (hasOwner) {
        const std::wstring title = Cut(app::Text(L"DownloadingUpdate"), kNoticeTitleChars);
        const std::wstring text = Cut(app::Text(L"ProductName"), kNoticeTextChars);
        if (config_.showNotice(title, text))
            notice.Arm(config_.withdrawNotice);
    }

    if (!DownloadInstaller(*version, cancel)) {
        // The notice is withdrawn before UpdateFail is told, so it is gone when the failure is
        // reported.
        notice.Withdraw();
        if (!cancel.IsCancelled())
            Tell(UpdateOutcome::UpdateFail);
        return;
    }
    // The installer is marked pending before OfferInstaller tells HasUpdate, so a CheckNow made
    // after that sees it as pending.
    MarkInstallerPending();
    config_.reporter->SendAction(stats::ActionInstallerReady, cancel);
    OfferInstaller();
    notice.Withdraw();
}

void CUpdate::RunAutomaticCheck(const platform::CancelToken& cancel) {
    const std::wstring installed = app::InstalledVersion();

    // The installer leaves this marker; the install report is owed until the server has
    // taken it, so a failed report is sent again by the next day's check.
    if (platform::RegValueExists(platform::Hive::CurrentUser, platform::kLumatKey,
                                 app::reg::kSendInstallMessage)) {
        app::TakeOrDeriveAdId(true);
        // The marker is deleted only when the server took the report. Otherwise it stays, and the
        // next day's check sends the report again.
        if (config_.reporter->SendAction(stats::ActionInstall, cancel))
            platform::RegDeleteValue(platform::Hive::CurrentUser, platform::kLumatKey,
                                     app::reg::kSendInstallMessage);
    }
    if (cancel.IsCancelled())
        return;
    config_.reporter->SendAction(stats::ActionDailyActive, cancel);
    if (cancel.IsCancelled())
        return;

    const std::optional<VersionFile> version = FetchVersionFile(cancel);
    if (cancel.IsCancelled())
        return;
    // canUpdate must be non-zero. An installer that is already pending is never overwritten, and
    // only a strictly newer version is downloaded.
    if (version && app::UpdateConfig::Current().canUpdate != 0 && !HasPendingInstaller() &&
        IsNewer(version->version, installed)) {
        // A failed download is silent: the next day's check tries again.
        if (DownloadInstaller(*version, cancel)) {
            MarkInstallerPending();
            config_.reporter->SendAction(stats::ActionInstallerReady, cancel);
        }
    }
    if (cancel.IsCancelled())
        return;
    UploadErrorFile(cancel);
}

std::optional<VersionFile> CUpdate::FetchVersionFile(const platform::CancelToken& cancel) {
    net::FallbackOptions options;
    options.limits = config_.fetchLimits;
    options.caFile = config_.caFile;
    options.cancel = cancel;
    const std::wstring text = net::GetStringFromUrl(
        config_.updateBase + platform::Utf8ToWide(kVersionFilePath), false, options);
    // An empty reply, whether the fetch failed or the body was empty, counts as no version, as
    // does text that ParseVersionFile rejects.
    if (text.empty())
        return std::nullopt;
    return ParseVersionFile(text);
}

bool CUpdate::DownloadInstaller(const VersionFile& version, const platform::CancelToken& cancel) {
    const std::filesystem::path installer = InstallerPath();
    std::error_code error;
    // The previous installer is removed first, so a failed download leaves no file behind for
    // RunInstaller or OfferInstaller to pick up.
    std::filesystem::remove(installer, error);
    CFileDownloader downloader;
    downloader.SetCancelToken(cancel);
    downloader.SetCaFile(config_.caFile);
    // The hash is checked only when the version file carries one.
    if (version.hasSha256)
        downloader.ExpectSha256(version.sha256);
    const int result = downloader.DownloadFile(
        config_.updateBase + platform::Utf8ToWide(kInstallerUrlPath), installer, CREATE_ALWAYS);
    if (result != kDownloadOk) {
        app::DebugTrace(L"update: the installer download failed (%d): %s\n", result,
                        downloader.LastError().c_str());
        return false;
    }
    return true;
}

bool CUpdate::OfferInstaller() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(InstallerPath(), error))
        return false;
    Tell(UpdateOutcome::HasUpdate);
    return true;
}

void CUpdate::MarkInstallerPending() {
    app::UpdateConfig::Current().SetHasNewInstaller();
}

void CUpdate::UploadErrorFile(const platform::CancelToken& cancel) {
    const std::filesystem::path record = config_.dataDir / app::kCrashDumpName;
    std::error_code error;
    // Only the crash record itself: a link or anything else under its name is left alone.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(record, error)))
        return;
    // Sizes outside the range from kErrorFileMinBytes to kErrorFileMaxBytes are skipped, and so is
    // a size that cannot be read.
    const uintmax_t size = std::filesystem::file_size(record, error);
    if (error || size < kErrorFileMinBytes || size > kErrorFileMaxBytes)
        return;
    // The record is removed only after a successful upload, so a failed upload is tried again by
    // the next daily check.
    if (config_.reporter->UploadErrorFile(record, cancel))
        std::filesystem::remove(record, error);
}

void CUpdate::Tell(UpdateOutcome outcome) {
    // The call is made under ownerMutex_, so ReleaseOwner cannot clear the owner while it is being
    // told.
    std::lock_guard<std::mutex> lock(ownerMutex_);
    if (owner_ != nullptr)
        owner_->OnUpdateOutcome(outcome);
}

}  // namespace lumat::maintenance
