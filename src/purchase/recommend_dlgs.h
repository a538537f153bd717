#pragma once

// The two referral code dialogs: Cshow_recommendkeyDlg shows the user's own invitation code
// and copies it to the clipboard; Cuse_recommendkeyDlg sends the code of the person who
// recommended the store to the store API, which binds the user to that person.
//
// The bind request runs while the dialog waits on the window thread (DuiLib::RunWhileWaiting):
// the dialog keeps painting, its input is held, and closing it calls the request off at
// once. A request that gets no usable answer shows nothing (the user may try again) and
// leaves a line in the error log.
//
// The opener creates either dialog, runs it with RunModal(owner, style, exStyle) and
// deletes it: neither deletes itself.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/api_call.h"
#include "platform/cancel.h"
#include "ui/plain_dialog.h"

namespace lumat::purchase {

inline constexpr wchar_t kShowReferralLayout[] = L"dlg_show_recommend";
inline constexpr wchar_t kUseReferralLayout[] = L"dlg_use_recommend";
// The caption of the box that shows the store's answer to a bind request.
inline constexpr wchar_t kReferralReplyCaption[] = L"提示";

class Cshow_recommendkeyDlg : public ui::CPlainDialog {
  public:
    // code: the user's invitation code, copied when the dialog is made.
    explicit Cshow_recommendkeyDlg(std::wstring code);

    const std::wstring& Code() const { return m_code; }

  protected:
    void OnWindowInit() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  private:
    std::wstring m_code;
};

// What the entry dialog works with. FromConfiguration gives the running client's values.
struct UseReferralSettings {
    std::wstring apiBase;  // "https://host[:port]" of the store API
    std::filesystem::path caFile;
    // Shows the store's answer with a caption and a kind (an MB_... value).
    std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption,
                      unsigned kind)>
        showText;

    static UseReferralSettings FromConfiguration();
};

class Cuse_recommendkeyDlg : public ui::CPlainDialog {
  public:
    explicit Cuse_recommendkeyDlg(
        UseReferralSettings settings = UseReferralSettings::FromConfiguration());
    ~Cuse_recommendkeyDlg() override;
    Cuse_recommendkeyDlg(const Cuse_recommendkeyDlg&) = delete;
    Cuse_recommendkeyDlg& operator=(const Cuse_recommendkeyDlg&) = delete;

  protected:
    void InitWindow() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    // A request still running is called off at once.
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  private:
    void SendCode();
    std::optional<net::ApiReply> Request(std::wstring url);

    UseReferralSettings m_settings;
    // Cancelled when the dialog closes: ends the request that runs then.
    platform::CancelSource m_closing;
};

}  // namespace lumat::purchase
