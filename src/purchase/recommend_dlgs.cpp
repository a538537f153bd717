#include "purchase/recommend_dlgs.h"

#include <utility>

#include "messages/client_messages.h"
#include "ui/message_dlg.h"
#include "ui/waited_request.h"
#include "uilib/ui_clipboard.h"

namespace lumat::purchase {

using namespace DuiLib;

namespace {

constexpr unsigned kErrorBox = 0x10;

constexpr wchar_t kCodeLabel[] = L"RecommenderCode";
constexpr wchar_t kCopyButton[] = L"btnCopyCode";
constexpr wchar_t kCopiedLabel[] = L"CopyCodeOK";
constexpr wchar_t kCodeEdit[] = L"text_CDKEY";

}  // namespace

// ---- Cshow_recommendkeyDlg ----------------------------------------------------------------

Cshow_recommendkeyDlg::Cshow_recommendkeyDlg(std::wstring code)
    : CPlainDialog(kShowReferralLayout), m_code(std::move(code)) {}

void Cshow_recommendkeyDlg::OnWindowInit() {
    SetDlgItemTextW(kCodeLabel, m_code.c_str());
    ShowWindow(kCopyButton, true);
    ShowWindow(kCopiedLabel, false);
}

void Cshow_recommendkeyDlg::OnClick(TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender->GetName() == kCopyButton) {
        // The desktop's clipboard keeps the text after this window has gone. A refusal
        // leaves the button where it is, so the user may try again.
        if (SetClipboardText(m_code))
            PostMessageW(WM_REFERRAL_CODE_COPIED, 0, 0);
        return;
    }
    CPlainDialog::OnClick(msg);  // btnClose
}

LRESULT Cshow_recommendkeyDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                   bool& bHandled) {
    if (uMsg == WM_REFERRAL_CODE_COPIED) {
        bHandled = true;
        ShowWindow(kCopyButton, false);
        ShowWindow(kCopiedLabel, true);
        return 0;
    }
    return CPlainDialog::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

// ---- Cuse_recommendkeyDlg -----------------------------------------------------------------

UseReferralSettings UseReferralSettings::FromConfiguration() {
    UseReferralSettings settings;
    settings.apiBase = net::ApiBaseUrl();
    settings.caFile = net::DefaultCaFile();
    settings.showText = ui::ShowMessageBox;
    return settings;
}

Cuse_recommendkeyDlg::Cuse_recommendkeyDlg(UseReferralSettings settings)
    : CPlainDialog(kUseReferralLayout), m_settings(std::move(settings)) {}

Cuse_recommendkeyDlg::~Cuse_recommendkeyDlg() = default;

void Cuse_recommendkeyDlg::InitWindow() {
    EnableShadow(true);
}

void Cuse_recommendkeyDlg::OnClick(TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender->GetName() == L"btn_active") {
        SendCode();
        return;
    }
    CPlainDialog::OnClick(msg);  // btnClose
}

std::optional<net::ApiReply> Cuse_recommendkeyDlg::Request(std::wstring url) {
    net::ApiCall call;
    call.url = std::move(url);
    call.caFile = m_settings.caFile;
    return ui::CallApiWhileWaiting(m_hWnd, std::move(call), m_closing, L"Referral",
                                   L"/api/activity/bindPid");
}

void Cuse_recommendkeyDlg::SendCode() {
    // The code goes as typed, even empty: the store decides what it accepts. It is escaped
    // into the query, so a code holding "&" or "#" cannot add to or cut the request.
    const std::wstring code = GetDlgItemTextW(kCodeEdit);
    const std::optional<net::ApiReply> reply =
        Request(m_settings.apiBase + net::FormatUrl(net::kBindReferralFormat, {code}));
    if (!reply || !reply->hasCode())
        return;
    // The store's own text, for success and refusal alike.
    m_settings.showText(m_hWnd, reply->Message(), kReferralReplyCaption, kErrorBox);
    if (reply->code() == 1 && IsWindow())
        Close(1);
}

LRESULT Cuse_recommendkeyDlg::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    m_closing.Cancel();
    return CPlainDialog::OnClose(uMsg, wParam, lParam, bHandled);
}

LRESULT Cuse_recommendkeyDlg::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    m_closing.Cancel();
    return CPlainDialog::OnDestroy(uMsg, wParam, lParam, bHandled);
}

}  // namespace lumat::purchase
