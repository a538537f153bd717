/*
 * Runs the toolbox in two parts: a background update that fetches a version text and, when it is
 * newer, downloads and checks a resource package, and a pop-up built from that package that lists
 * tools. Each tool's button opens a web page, starts the installed program, or downloads and runs
 * an installer. Worker threads never touch controls; they post WM_TOOL_* messages carrying the row
 * index, and HandleMessage passes these to ApplyWorkerMessage on the window's thread. One cancel
 * event and the m_stopping flag end every worker. StopWorkers sets both and joins the installs and
 * the update thread, and CToolbox also acts as the download callback for installers, with the row
 * index as context.
 */
#include "maintenance/toolbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/app_paths.h"
#include "app/diag_log.h"
#include "app/settings.h"
#include "maintenance/version_text.h"
#include "messages/client_messages.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "skin/skin_resource.h"
#include "uilib/ui_clipboard.h"

namespace lumat::maintenance {

using namespace DuiLib;

namespace {

// pkexec's answers when it ran nothing: the user declined, or there was no agent to ask.
constexpr int kElevationDeclined = 126;
constexpr int kElevationNotFound = 127;
// The pop-up's corner rounding.
constexpr int kCornerSize = 3;

// StartUpdate skips the check when the stored day equals this value, so a successful update is not
// repeated on the same day of the month.
int LocalDayOfMonth() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool OpenUrlInBrowser(const std::string& url) {
    // The desktop's handler for web addresses first; xdg-open reaches handlers GIO does not.
    return platform::OpenWithDefaultHandler(url) || platform::OpenWithXdgOpen(url);
}

}  // namespace

// Reads the data directory and server settings from process-wide singletons; the three hooks stay
// empty for the constructor to fill.
CToolbox::Config CToolbox::Config::Default() {
    Config config;
    config.dataDir = app::AppPaths::Get().dataDir;
    const app::ServersConfig& servers = app::ServersConfig::Get();
    config.toolboxBase = servers.Base(app::ServerRole::Toolbox);
    config.caFile = servers.caFile;
    return config;
}

// Any hook left empty gets the real one: the local day of month, an effective user id of 0 as
// administrator, and the desktop's URL handler.
CToolbox::CToolbox(Config config) : m_config(std::move(config)) {
    if (!m_config.dayOfMonth)
        m_config.dayOfMonth = LocalDayOfMonth;
    if (!m_config.runsAsAdmin)
        m_config.runsAsAdmin = [] { return geteuid() == 0; };
    if (!m_config.openUrl)
        m_config.openUrl = OpenUrlInBrowser;
}

// StopWorkers runs here as well as on WM_DESTROY; a second call finds the install list empty and
// the update thread already joined.
CToolbox::~CToolbox() {
    if (m_hWnd != nullptr && DuiLib::IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
    StopWorkers();
    m_pm.RemoveNotifier(this);
}

bool CToolbox::PackageExists() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(m_config.dataDir / kToolboxPackageName, ec);
}

// ---- The package update ----

bool CToolbox::StartUpdate(const std::wstring& channel, HWND notifyWindow, UINT notifyMessage) {
    // day starts at 0, which is no day of the month, so the check goes ahead unless the stored day
    // matches today.
    uint32_t day = 0;
    platform::RegGetDword(platform::Hive::CurrentUser, platform::kLumatKey, app::reg::kToolboxDay,
                          day);
    if (static_cast<int>(day) == m_config.dayOfMonth())
        return false;
    // Only one update runs at a time, and none starts once StopWorkers has begun.
    if (m_updateRunning.load() || m_stopping.load())
        return false;
    // A finished earlier update still holds a joinable thread, and assigning to a joinable
    // std::thread calls std::terminate, so it is joined first.
    if (m_updateWorker.joinable())
        m_updateWorker.join();
    // Set before the thread starts so that an immediate second call returns false; RunUpdate
    // clears it on every exit.
    m_updateRunning = true;
    m_updateWorker = std::thread(&CToolbox::RunUpdate, this, channel, notifyWindow, notifyMessage,
                                 m_stopEvent.Token());
    return true;
}

void CToolbox::WaitForUpdate() {
    if (m_updateWorker.joinable())
        m_updateWorker.join();
}

void CToolbox::RunUpdate(std::wstring channel, HWND notifyWindow, UINT notifyMessage,
                         platform::CancelToken stop) {
    // Running clears m_updateRunning however RunUpdate leaves: by an early return, after success,
    // or through an exception.
    struct Running {
        std::atomic<bool>& flag;
        ~Running() { flag = false; }
    } running{m_updateRunning};
    try {
        std::wstring installed;
        platform::RegGetString(platform::Hive::CurrentUser, platform::kLumatKey,
                               app::reg::kToolboxVersion, installed);
        net::FallbackOptions options;
        options.limits = m_config.fetchLimits;
        options.caFile = m_config.caFile;
        options.cancel = stop;
        const std::wstring text =
            net::GetStringFromUrl(ToolboxVersionUrl(m_config.toolboxBase, channel), false, options);
        // Checked before the old package is deleted below, so that notifyWindow is told only about
        // a first package, not a replaced one.
        const bool existed = PackageExists();
        // The version is compared without trailing line ends or blanks, so a server that
        // writes its version line with CR LF does not look newer every day.
        const std::optional<VersionFile> version = ParseVersionFile(text);
        // A cancelled stop, an unparsable version text, or a version not newer than the registry's
        // record ends the update with nothing changed.
        if (stop.IsCancelled() || !version || !IsNewer(version->version, installed))
            return;

        const std::filesystem::path package = m_config.dataDir / kToolboxPackageName;
        const std::filesystem::path working = m_config.dataDir / kToolboxPackageTmpName;
        std::error_code ec;
        std::filesystem::create_directories(m_config.dataDir, ec);
        // The old package and any leftover working file are deleted before the download, with
        // errors ignored through ec; until the rename below, Show finds no package.
        std::filesystem::remove(working, ec);
        std::filesystem::remove(package, ec);

        CFileDownloader downloader;
        downloader.SetCancelToken(stop);
        // The package and the installers come from the toolbox server only.
        downloader.StayOnServer();
        if (!m_config.caFile.empty())
            downloader.SetCaFile(m_config.caFile);
        if (downloader.DownloadFile(ToolboxPackageUrl(m_config.toolboxBase, channel), working,
                                    CREATE_ALWAYS) != kDownloadOk) {
            app::DebugTrace(L"toolbox: the package download failed: %s\n",
                            downloader.LastError().c_str());
            return;
        }
        // The package becomes the window library's resource archive: one that cannot be
        // opened, lacks its layout or names a file outside its folder is not kept.
        const std::optional<std::string> bytes = ReadWholeFile(working);
        const std::optional<std::string> fault =
            bytes ? ToolboxPackageFault(*bytes) : std::optional<std::string>("unreadable");
        if (fault) {
            app::ErrorLog(L"toolbox: the package was refused: %ls",
                          platform::Utf8ToWide(*fault).c_str());
            // The registry is left untouched, so the next StartUpdate tries again.
            std::filesystem::remove(working, ec);
            return;
        }
        // The version and today's day are stored only after the package passed its checks; the day
        // makes StartUpdate skip further checks on this day of the month.
        platform::RegSetString(platform::Hive::CurrentUser, platform::kLumatKey,
                               app::reg::kToolboxVersion, version->version);
        platform::RegSetDword(platform::Hive::CurrentUser, platform::kLumatKey,
                              app::reg::kToolboxDay, static_cast<uint32_t>(m_config.dayOfMonth()));
        std::filesystem::rename(working, package, ec);
        // Only a first package is announced; a replaced one is read when the pop-up is next
        // created.
        if (!ec && !existed && DuiLib::IsWindow(notifyWindow))
            DuiLib::PostMessageW(notifyWindow, notifyMessage, 0, 0);
    } catch (const std::exception& e) {
        app::DebugTrace(L"toolbox: the package update failed: %s\n", e.what());
    }
}

// ---- The pop-up ----

void CToolbox::Show(CPaintManagerUI* owner, int x, int y) {
    // An existing pop-up is moved only when the point changed, then shown and its rows refreshed;
    // the package is not read again.
    if (m_hWnd != nullptr && DuiLib::IsWindow(m_hWnd)) {
        if (x != m_posX || y != m_posY) {
            m_posX = x;
            m_posY = y;
            Place();
        }
        ShowWindow(true, true);
        if (m_rootWindow != nullptr)
            DuiLib::SendMessageW(m_rootWindow, WM_NCACTIVATE, 1, 0);
        RefreshRows();
        return;
    }
    std::optional<std::string> bytes = ReadWholeFile(m_config.dataDir / kToolboxPackageName);
    // A missing package, an empty one, or one that ToolboxPackageFault rejects means no pop-up at
    // all.
    if (!bytes || bytes->empty())
        return;
    if (std::optional<std::string> fault = ToolboxPackageFault(*bytes)) {
        app::ErrorLog(L"toolbox: the package is not used: %ls",
                      platform::Utf8ToWide(*fault).c_str());
        return;
    }
    // OnCreate, which runs for WM_CREATE, builds the layout from m_package, so the bytes are
    // stored before Create.
    m_package = std::move(*bytes);
    m_posX = x;
    m_posY = y;
    m_owner = owner;
    HWND ownerWindow = owner != nullptr ? owner->GetPaintWindow() : nullptr;
    if (Create(ownerWindow, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST) == nullptr)
        return;
    m_rootWindow = ownerWindow;
    // Climbs the owner chain to the top window, whose title bar the WM_NCACTIVATE messages keep
    // active.
    while (m_rootWindow != nullptr && GetWindowOwner(m_rootWindow) != nullptr)
        m_rootWindow = GetWindowOwner(m_rootWindow);
    ShowWindow(true, true);
    if (m_rootWindow != nullptr)
        DuiLib::SendMessageW(m_rootWindow, WM_NCACTIVATE, 1, 0);
    m_list = static_cast<CListUI*>(m_pm.FindControl(kToolListName));
    if (m_list != nullptr) {
        // The button captions come from the list's user data, so the package supplies its own
        // wording.
        const std::wstring captions = m_list->GetUserData();
        m_captionOpen = ToolProperty(captions, kCaptionOpen);
        m_captionGet = ToolProperty(captions, kCaptionGet);
        m_captionLearn = ToolProperty(captions, kCaptionLearn);
        m_captionInstalling = ToolProperty(captions, kCaptionInstalling);
    }
    RefreshRows();
}

bool CToolbox::OnCreate() {
    m_pm.Init(m_hWnd);
    // The package is the resource archive only while the layout is built: the paint
    // manager keeps reading its images from the archive its layout came from, and every
    // other window made while the pop-up shows (a message box, a dialog) still finds the
    // program's own skin.
    const ResourceHandle saved = CPaintManagerUI::GetResourceZip();
    const std::wstring password = platform::Utf8ToWide(skin::kSkinArchivePassword);
    if (!CPaintManagerUI::SetResourceZip(m_package.data(), m_package.size(), password.c_str()))
        return false;
    CDialogBuilder builder;
    CControlUI* root = builder.Create(kToolboxLayout, nullptr, nullptr, &m_pm);
    // Restored before root is checked, so a failed build does not leave the package as the
    // program's archive.
    CPaintManagerUI::SetResourceZip(saved);
    if (root == nullptr) {
        app::ErrorLog(L"toolbox: the package has no usable layout");
        return false;
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    m_pm.SetRoundCorner(kCornerSize, kCornerSize);
    // Place falls back to the layout's initial size, which exists only after AttachDialog.
    Place();
    return true;
}

void CToolbox::Place() {
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    SIZE size{rc.right - rc.left, rc.bottom - rc.top};
    // Before the window has been sized, its rect is empty or one pixel wide, so the layout's
    // initial size is used instead.
    if (size.cx <= 1 || size.cy <= 1)
        size = m_pm.GetInitSize();
    const RECT work = GetMonitorWorkAreaAt(POINT{m_posX + size.cx / 2, m_posY + size.cy / 2});
    int x = m_posX;
    int y = m_posY;
    // The pop-up moves up and left to fit the work area, or is pinned to its top or left edge when
    // it is larger than the area; for example, a 300-pixel-high pop-up at y 900 in a work area
    // from 0 to 1040 moves to y 740.
    if (y + size.cy > work.bottom)
        y = size.cy > work.bottom - work.top ? work.top : work.bottom - size.cy;
    if (x + size.cx > work.right)
        x = size.cx > work.right - work.left ? work.left : work.right - size.cx;
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CToolbox::Hide() {
    if (m_hWnd != nullptr)
        ShowWindow(false, false);
}

// Each row's user data holds its properties, read with ToolProperty; without a list or row, an
// empty RowData with a null row is returned.
CToolbox::RowData CToolbox::Row(int index) const {
    RowData data;
    if (m_list == nullptr)
        return data;
    data.row = m_list->GetItemAt(index);
    if (data.row == nullptr)
        return data;
    const std::wstring props = data.row->GetUserData();
    data.url = ToolProperty(props, L"url");
    data.regedit = ToolProperty(props, L"regedit");
    data.exe = ToolProperty(props, L"exe");
    data.installer = ToolProperty(props, L"installer");
    data.setupCommand = ToolProperty(props, L"setupcommond");
    return data;
}

CControlUI* CToolbox::RowPart(int index, const wchar_t* name) const {
    if (m_list == nullptr)
        return nullptr;
    CControlUI* row = m_list->GetItemAt(index);
    return row != nullptr ? m_pm.FindSubControlByName(row, name) : nullptr;
}

std::filesystem::path CToolbox::InstallFolder(const RowData& row) const {
    std::wstring folder;
    // The install folder is the Path value under Software\<regedit> in the machine hive; an empty
    // regedit or an unreadable value gives an empty path.
    if (row.regedit.empty() ||
        !platform::RegGetString(platform::Hive::LocalMachine, L"Software\\" + row.regedit, L"Path",
                                folder))
        return {};
    return std::filesystem::path(platform::WideToUtf8(folder));
}

void CToolbox::RefreshRows() {
    if (m_list == nullptr)
        return;
    for (int i = 0; i < m_list->GetCount(); ++i) RefreshRow(i);
}

void CToolbox::RefreshRow(int index, bool installEnded) {
    const RowData row = Row(index);
    CControlUI* button = RowPart(index, kToolButtonName);
    if (row.row == nullptr || button == nullptr)
        return;
    std::error_code ec;
    const std::filesystem::path folder = InstallFolder(row);
    // A row with a url always shows the learn caption, and an existing install folder shows open;
    // otherwise the caption becomes get, except that a running install keeps its caption unless
    // installEnded says it just ended.
    if (!row.url.empty())
        button->SetText(m_captionLearn.c_str());
    else if (!folder.empty() && std::filesystem::is_directory(folder, ec))
        button->SetText(m_captionOpen.c_str());
    else if (installEnded || !InstallRunning(index))
        button->SetText(m_captionGet.c_str());
}

void CToolbox::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr &&
        msg.pSender->GetName() == kToolButtonName)
        OnItemButton(msg.pSender);
}

void CToolbox::OnItemButton(CControlUI* button) {
    CControlUI* row = button;
    while (row != nullptr && row->GetParent() != m_list) row = row->GetParent();
    if (row == nullptr || m_list == nullptr)
        return;
    const int index = m_list->GetItemIndex(row);
    if (index < 0)
        return;
    const RowData data = Row(index);
    if (!data.url.empty()) {
        m_config.openUrl(platform::WideToUtf8(data.url));
        return;
    }
    std::error_code ec;
    const std::filesystem::path folder = InstallFolder(data);
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
        // The program lies inside the tool's folder: a name that is absolute or climbs out
        // would let a package start any program of the system.
        const std::string exe = platform::WideToUtf8(data.exe);
        if (!IsContainedEntryName(exe)) {
            app::ErrorLog(L"toolbox: the program name \"%ls\" is refused", data.exe.c_str());
            return;
        }
        const std::filesystem::path program = folder / exe;
        if (!platform::StartDetached(program, {}))
            app::ErrorLog(L"toolbox: %ls could not be started", program.wstring().c_str());
        return;
    }
    // The button hides and the progress bar shows until ApplyWorkerMessage swaps them back on a
    // worker's message.
    button->SetVisible(false);
    if (auto* progress = static_cast<CProgressUI*>(RowPart(index, kToolProgressName))) {
        progress->SetValue(0);
        progress->SetVisible(true);
    }
    StartInstall(index, data);
}

bool CToolbox::InstallRunning(int index) const {
    // m_installs is shared with StartInstall and StopWorkers, so it is read under the same mutex;
    // done is atomic because the worker thread sets it.
    std::lock_guard lock(m_installMutex);
    for (const Install& install : m_installs)
        if (install.row == index && !install.done->load())
            return true;
    return false;
}

size_t CToolbox::RunningInstalls() const {
    std::lock_guard lock(m_installMutex);
    size_t running = 0;
    for (const Install& install : m_installs) running += install.done->load() ? 0 : 1;
    return running;
}

void CToolbox::StartInstall(int index, const RowData& row) {
    // m_stopping is set before StopWorkers takes this lock, so either nothing starts or the new
    // install is in the list StopWorkers then swaps out and joins.
    std::lock_guard lock(m_installMutex);
    if (m_stopping.load())
        return;
    // A row runs one install at a time: a running install makes this call a no-op, and a finished
    // one is joined and dropped first.
    for (auto it = m_installs.begin(); it != m_installs.end(); ++it) {
        if (it->row != index)
            continue;
        if (!it->done->load())
            return;
        it->thread.join();
        m_installs.erase(it);
        break;
    }
    const std::optional<std::wstring> url = ToolInstallerUrl(m_config.toolboxBase, row.installer);
    if (!url) {
        // A package may name an installer on its toolbox server only.
        app::ErrorLog(L"toolbox: the installer \"%ls\" is refused", row.installer.c_str());
        // The refusal uses the same message as a failed download, so the row's button comes back
        // with the get caption.
        PostMessageW(WM_TOOL_FAILED, 0, index);
        return;
    }
    Install install{index, std::thread(), std::make_shared<std::atomic<bool>>(false)};
    // The worker takes copies of the URL, the command and the stop token, because row refers to
    // data that belongs to the caller; done is shared with the list entry.
    install.thread = std::thread([this, index, url = *url, command = row.setupCommand,
                                  stop = m_stopEvent.Token(), done = install.done] {
        RunInstall(index, url, command, stop);
        *done = true;
    });
    m_installs.push_back(std::move(install));
}

void CToolbox::RunInstall(int row, std::wstring url, std::wstring setupCommand,
                          platform::CancelToken stop) {
    const HWND popup = m_hWnd;
    try {
        const std::filesystem::path local =
            m_config.dataDir / platform::WideToUtf8(url.substr(url.rfind(L'/') + 1));
        std::error_code ec;
        std::filesystem::create_directories(m_config.dataDir, ec);
        // The row index is the callback context, so OnHttpStatus, OnProgress and OnFinished post
        // their messages for this row.
        CFileDownloader downloader(row, this);
        downloader.SetCancelToken(stop);
        // The package and the installers come from the toolbox server only.
        downloader.StayOnServer();
        if (!m_config.caFile.empty())
            downloader.SetCaFile(m_config.caFile);
        if (downloader.DownloadFile(url, local, CREATE_ALWAYS) != kDownloadOk) {
            std::filesystem::path working = local;
            working += kWorkingFileSuffix;
            std::filesystem::remove(working, ec);
            return;
        }
        // 0700 makes the installer readable, writable and executable by its owner only.
        chmod(local.c_str(), 0700);
        const std::vector<std::string> args =
            platform::SplitCommandLine(platform::WideToUtf8(setupCommand));
        // An administrator starts the installer directly, and the wait yields no verdict, so
        // WM_TOOL_INSTALL_ENDED makes the window recheck the row instead of assuming success.
        if (m_config.runsAsAdmin()) {
            const pid_t pid = platform::SpawnProgram(local, args);
            if (pid > 0)
                platform::WaitForProcess(pid, stop);
            DuiLib::PostMessageW(popup, WM_TOOL_INSTALL_ENDED, 0, row);
            return;
        }
        // Otherwise elevationCommand gets the installer path followed by its arguments; exit codes
        // 126 and 127 mean nothing ran, and any other exit counts as installed.
        std::vector<std::string> elevated{local.string()};
        elevated.insert(elevated.end(), args.begin(), args.end());
        const pid_t pid = platform::SpawnProgram(m_config.elevationCommand, elevated);
        int exitCode = 0;
        const platform::ProcessWait wait = pid > 0 ? platform::WaitForProcess(pid, stop, &exitCode)
                                                   : platform::ProcessWait::Failed;
        const bool ran = wait == platform::ProcessWait::Exited && exitCode != kElevationDeclined &&
                         exitCode != kElevationNotFound;
        DuiLib::PostMessageW(popup, ran ? WM_TOOL_INSTALLED : WM_TOOL_INSTALL_ENDED, 0, row);
    } catch (const std::exception& e) {
        app::DebugTrace(L"toolbox: the install failed: %s\n", e.what());
        // An exception still posts the ended message, so the row's button does not stay hidden.
        DuiLib::PostMessageW(popup, WM_TOOL_INSTALL_ENDED, 0, row);
    }
}

void CToolbox::OnHttpStatus(unsigned status, int context) {
    // Any status other than 200, including the 500 the downloader sends on a later failure, resets
    // the row's button to get.
    if (status != 200)
        DuiLib::PostMessageW(m_hWnd, WM_TOOL_FAILED, 0, context);
}

void CToolbox::OnContentLength(const std::wstring&, uint64_t, int) {}

int CToolbox::OnProgress(bool failed, int, uint64_t received, uint64_t total, int context) {
    // Returning 1 stops the download once the toolbox is stopping, or after a failed block.
    if (m_stopping.load() || failed)
        return 1;
    // The share becomes a percentage in wParam; for example 4096 of 16384 bytes gives 0.25, posted
    // as 25, and a zero total posts 0.
    const float share = total != 0 ? static_cast<float>(received) / static_cast<float>(total) : 0;
    DuiLib::PostMessageW(m_hWnd, WM_TOOL_PROGRESS, static_cast<WPARAM>(share * 100.0f), context);
    return 0;
}

void CToolbox::OnFinished(int context) {
    DuiLib::PostMessageW(m_hWnd, WM_TOOL_DOWNLOADED, 0, context);
}

void CToolbox::ApplyWorkerMessage(UINT uMsg, WPARAM wParam, int row) {
    CControlUI* button = RowPart(row, kToolButtonName);
    auto* progress = static_cast<CProgressUI*>(RowPart(row, kToolProgressName));
    // Messages for a row that has no button are dropped.
    if (button == nullptr)
        return;
    switch (uMsg) {
        // Progress only moves the bar and returns before the button and bar swap at the end.
        case WM_TOOL_PROGRESS:
            if (progress != nullptr)
                progress->SetValue(static_cast<int>(wParam));
            return;
        case WM_TOOL_DOWNLOADED:
            button->SetText(m_captionInstalling.c_str());
            button->SetEnabled(false);
            break;
        case WM_TOOL_FAILED:
            button->SetText(m_captionGet.c_str());
            break;
        case WM_TOOL_INSTALLED:
            button->SetText(m_captionOpen.c_str());
            button->SetEnabled(true);
            break;
        case WM_TOOL_INSTALL_ENDED:
            // The direct start waits for the installer but learns nothing from it: the row
            // is asked again, so a tool that recorded its folder offers "open" rather than
            // keeping the "installing" caption on a button that would already open it.
            button->SetEnabled(true);
            RefreshRow(row, true);
            break;
        default:
            return;
    }
    // Every message except progress ends the transfer phase: the button returns and the bar hides.
    button->SetVisible(true);
    if (progress != nullptr)
        progress->SetVisible(false);
}

LRESULT CToolbox::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case WM_CREATE:
            return OnCreate() ? 0 : -1;
        case WM_TOOL_PROGRESS:
        case WM_TOOL_DOWNLOADED:
        case WM_TOOL_FAILED:
        case WM_TOOL_INSTALLED:
        case WM_TOOL_INSTALL_ENDED:
            ApplyWorkerMessage(uMsg, wParam, static_cast<int>(lParam));
            return 0;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) {
                SIZE corner = m_pm.GetRoundCorner();
                // The window region is rebuilt on each resize so the rounded corners follow the
                // new size.
                if (corner.cx != 0 && corner.cy != 0)
                    SetWindowRoundRegion(m_hWnd, corner.cx, corner.cy);
            }
            break;
        // Losing focus only hides the pop-up, so its workers keep running and Show can bring it
        // back.
        case WM_KILLFOCUS:
            Hide();
            break;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) {
                Hide();
                return 0;
            }
            break;
        case WM_MOUSEWHEEL:
            return 0;
        case WM_CLOSE:
            DestroyWindow(m_hWnd);
            return 0;
        case WM_DESTROY:
            // Workers are stopped while the window still exists, since they post messages to its
            // handle.
            StopWorkers();
            break;
        default:
            break;
    }
    LRESULT result = 0;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// The flag and the cancel event come first so that no new install starts and every wait ends; the
// list is swapped out under the lock and joined outside it, so the joins do not hold the mutex.
void CToolbox::StopWorkers() {
    m_stopping = true;
    m_stopEvent.Cancel();
    std::vector<Install> installs;
    {
        std::lock_guard lock(m_installMutex);
        installs.swap(m_installs);
    }
    // Each wait the workers are in (the fetch, a download, an installer) ends on the stop
    // event, so these joins are short.
    for (Install& install : installs)
        if (install.thread.joinable())
            install.thread.join();
    // The update thread is joined last; its fetch and download end on the same cancelled token.
    if (m_updateWorker.joinable())
        m_updateWorker.join();
}

}  // namespace lumat::maintenance
