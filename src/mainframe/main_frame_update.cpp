// The main window's side of the self-update: the daily check when the window opens, the
// menu's "检查更新", and the message boxes that tell the user how a requested check ended.
// The update worker never touches the window: it posts each outcome here, and the window
// shows it on its own thread.

#include <memory>

#include "app/diag_log.h"
#include "mainframe/main_frame.h"
#include "maintenance/update.h"

namespace lumat::mainframe {

using maintenance::CUpdate;
using maintenance::UpdateOutcome;

// The owner CUpdate reports requested checks to. It keeps only the window's handle: a
// message posted to a window that has gone is dropped, so a late outcome is harmless, and
// the window still releases it before it goes so that no check reports to freed memory.
class UpdateOutcomePoster final : public maintenance::IUpdateOwner {
  public:
    explicit UpdateOutcomePoster(HWND window) : m_window(window) {}
    void OnUpdateOutcome(UpdateOutcome outcome) override {
        DuiLib::PostMessageW(m_window, WM_UPDATE_OUTCOME, static_cast<WPARAM>(outcome), 0);
    }

  private:
    HWND m_window;
};

void UpdateOutcomePosterDeleter::operator()(UpdateOutcomePoster* poster) const {
    delete poster;
}

namespace {

bool IsKnownOutcome(WPARAM value) {
    switch (static_cast<UpdateOutcome>(value)) {
        case UpdateOutcome::Updating:
        case UpdateOutcome::NoVersion:
        case UpdateOutcome::NotUpdate:
        case UpdateOutcome::UpdateFail:
        case UpdateOutcome::HasUpdate:
            return true;
    }
    return false;
}

}  // namespace

void CMainFrame::StartDailyUpdateCheck() {
    CUpdate& update = CUpdate::Instance();
    if (!update.IsChecking())
        update.StartDailyCheck();
}

void CMainFrame::OnUpdateCheckRequested() {
    if (!m_updateOwner)
        m_updateOwner.reset(new UpdateOutcomePoster(m_hWnd));
    CUpdate::Instance().CheckNow(m_updateOwner.get());
}

void CMainFrame::ShowUpdateOutcome(WPARAM outcome) {
    // Any window may be posted any number; only the update worker's values are shown.
    if (!IsKnownOutcome(outcome))
        return;
    if (CUpdate::Instance().ShowOutcome(static_cast<UpdateOutcome>(outcome), m_hWnd))
        app::DebugTrace(L"main window: the new version's installer was started\n");
}

void CMainFrame::ReleaseUpdateCheck() {
    if (m_updateOwner)
        CUpdate::Instance().ReleaseOwner(m_updateOwner.get());
    // The window's end is the program's end: a check still asking the update server, or
    // still downloading, is called off rather than waited for.
    CUpdate::Instance().Stop();
}

}  // namespace lumat::mainframe
