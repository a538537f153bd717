// The main window's side of the toolbox: the panel is made while the window initialises,
// refreshes its package in the background, and tells the window (WM_TOOLBOX_READY) when the
// first package has arrived, so that the toolbox button appears without a restart. The
// button opens the panel under itself.

#include <cstdio>
#include <string>

#include "app/settings.h"
#include "mainframe/main_frame.h"
#include "mainframe/test_control.h"
#include "maintenance/toolbox.h"
#include "platform/codepage.h"

namespace lumat::mainframe {

using namespace DuiLib;

namespace {

constexpr wchar_t kToolboxButton[] = L"btnToolBox";
// Where the panel opens, from the button's left edge and bottom.
constexpr int kToolboxLeftShift = 350;
constexpr int kToolboxLeftShiftHighDpi = 755;
constexpr int kToolboxGapBelow = 13;

}  // namespace

void CMainFrame::StartToolbox() {
    m_toolbox = std::make_unique<maintenance::CToolbox>();
    ShowWindow(kToolboxButton, m_toolbox->PackageExists());
    m_toolbox->StartUpdate(maintenance::ToolboxChannel(app::OemConfig::Current().toolboxName),
                           m_hWnd, WM_TOOLBOX_READY);
}

void CMainFrame::OnToolboxReady() {
    ShowWindow(kToolboxButton, m_toolbox != nullptr && m_toolbox->PackageExists());
}

void CMainFrame::OnToolboxRequested(CControlUI* control) {
    if (control == nullptr || m_toolbox == nullptr || !m_toolbox->PackageExists())
        return;
    POINT origin{0, 0};
    ClientToScreen(m_hWnd, &origin);
    const RECT& rc = control->GetPos();
    const int x = origin.x + rc.left - (IsHighDpi() ? kToolboxLeftShiftHighDpi : kToolboxLeftShift);
    const int y = origin.y + rc.bottom + kToolboxGapBelow;
    m_toolbox->Show(&m_pm, x, y);
}

void CMainFrame::StopToolbox() {
    // The panel's workers end on its stop event: a download or an installer under way does
    // not hold the window's end.
    m_toolbox.reset();
}

std::string CMainFrame::DescribeToolbox() {
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    CControlUI* button = FindControl(kToolboxButton);
    std::string json = "{\"button\":" + flag(button != nullptr && button->IsVisible());
    const bool shown = m_toolbox != nullptr && m_toolbox->GetHWND() != nullptr &&
                       DuiLib::IsWindowVisible(m_toolbox->GetHWND());
    json += ",\"shown\":" + flag(shown) + ",\"rows\":[";
    CControlUI* list = m_toolbox != nullptr
                           ? m_toolbox->PaintManager().FindControl(maintenance::kToolListName)
                           : nullptr;
    auto* items = list != nullptr ? static_cast<CContainerUI*>(list) : nullptr;
    for (int i = 0; items != nullptr && i < items->GetCount(); ++i) {
        CPaintManagerUI& pm = m_toolbox->PaintManager();
        CControlUI* row = items->GetItemAt(i);
        CControlUI* action = pm.FindSubControlByName(row, maintenance::kToolButtonName);
        auto* progress =
            static_cast<CProgressUI*>(pm.FindSubControlByName(row, maintenance::kToolProgressName));
        POINT pt{0, 0};
        if (action != nullptr) {
            const RECT& rc = action->GetPos();
            pt = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
            ClientToScreen(m_toolbox->GetHWND(), &pt);
        }
        char point[32];
        std::snprintf(point, sizeof point, "%d,%d", static_cast<int>(pt.x), static_cast<int>(pt.y));
        json += std::string(i == 0 ? "" : ",") +
                "{\"props\":" + JsonQuote(platform::WideToUtf8(row->GetUserData())) +
                ",\"caption\":" +
                JsonQuote(action != nullptr ? platform::WideToUtf8(action->GetText()) : "") +
                ",\"buttonVisible\":" + flag(action != nullptr && action->IsVisible()) +
                ",\"enabled\":" + flag(action != nullptr && action->IsEnabled()) +
                ",\"progressVisible\":" + flag(progress != nullptr && progress->IsVisible()) +
                ",\"progress\":" + std::to_string(progress != nullptr ? progress->GetValue() : -1) +
                ",\"point\":" + JsonQuote(point) + "}";
    }
    return json + "]}";
}

}  // namespace lumat::mainframe
