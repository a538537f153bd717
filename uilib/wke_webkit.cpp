/*
 * Backs the browser control: one process-wide host is installed, and each control creates its view
 * through it lazily, on the first GetWebView or Navigate. Navigation and address queries are
 * forwarded to the host that made the view.
 */
#include "uilib/wke_webkit.h"

#include <cstring>

#include "uilib/ui_manager.h"

namespace DuiLib {

namespace {
IWkeViewHost* g_host = nullptr;
}

void SetWkeViewHost(IWkeViewHost* host) {
    g_host = host;
}
IWkeViewHost* GetWkeViewHost() {
    return g_host;
}

CWkeWebkitUI* CWkeWebkitUI::FromControl(CControlUI* control) {
    return control != nullptr ? static_cast<CWkeWebkitUI*>(control->GetInterface(L"WkeWebkit"))
                              : nullptr;
}

// Destroys the view through m_host, the host that created it, not the one installed now, so
// swapping or removing the host leaves existing views valid.
CWkeWebkitUI::~CWkeWebkitUI() {
    if (m_view != nullptr && m_host != nullptr)
        m_host->DestroyView(m_view);
    m_view = nullptr;
}

void* CWkeWebkitUI::GetInterface(const wchar_t* name) {
    if (std::wcscmp(name, L"WkeWebkit") == 0)
        return this;
    return CControlUI::GetInterface(name);
}

bool CWkeWebkitUI::EnsureView() {
    if (m_view != nullptr)
        return true;
    // Needs an installed host and a paint manager; if either is missing it fails, and the next
    // call tries again.
    if (g_host == nullptr || m_pManager == nullptr)
        return false;
    GtkWidget* widget = nullptr;
    m_view = g_host->CreateView(this, &widget);
    if (m_view == nullptr)
        return false;
    m_host = g_host;
    if (widget != nullptr)
        SetNativeWidget(widget);
    return true;
}

wkeWebView CWkeWebkitUI::GetWebView() {
    EnsureView();
    return m_view;
}

void CWkeWebkitUI::Navigate(const wchar_t* url) {
    // Stored before the view check, so GetURL keeps the address even when no engine exists.
    m_url = url;
    if (EnsureView())
        m_host->Navigate(m_view, m_url);
}

void CWkeWebkitUI::Back() {
    // Unlike Navigate, these never create a view.
    if (m_view != nullptr)
        m_host->Back(m_view);
}

void CWkeWebkitUI::Forward() {
    if (m_view != nullptr)
        m_host->Forward(m_view);
}

void CWkeWebkitUI::Reload() {
    if (m_view != nullptr)
        m_host->Reload(m_view);
}

std::wstring CWkeWebkitUI::GetPageURL() const {
    return m_view != nullptr ? m_host->GetURL(m_view) : std::wstring();
}

std::wstring CWkeWebkitUI::GetCommittedURL() const {
    return m_view != nullptr ? m_host->GetCommittedURL(m_view) : std::wstring();
}

std::wstring CWkeWebkitUI::GetReadyDocumentURL() const {
    return m_view != nullptr ? m_host->GetReadyDocumentURL(m_view) : std::wstring();
}

}  // namespace DuiLib
