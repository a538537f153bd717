#pragma once

// The user area of the main window's title bar: "未登录" while nobody is logged in, else the
// nickname with the icon of the login type and a drop-down mark. The texts, images and
// widths are computed here; the window measures the nickname and applies them.

#include <cstdint>
#include <string>

namespace lumat::mainframe {

// Control names of the user area.
inline constexpr wchar_t kNameAndServiceLayout[] = L"Layout_nameandkefu";
inline constexpr wchar_t kNicknameLayout[] = L"LayoutNickname";
inline constexpr wchar_t kUserTabs[] = L"tabUser";
inline constexpr wchar_t kLoginButton[] = L"btnLogin";
inline constexpr wchar_t kNicknameButton[] = L"userNickname";
inline constexpr wchar_t kVipIcon[] = L"IsShowVipIcon";
inline constexpr wchar_t kFavoritesOption[] = L"Option05";
inline constexpr wchar_t kDownloadsOption[] = L"Option06";

// The logged-out widths of the two layouts, in layout units.
inline constexpr int kLoggedOutAreaWidth = 145;
inline constexpr int kLoggedOutNicknameWidth = 80;
// The layout font the nickname is measured and shown in.
inline constexpr int kNicknameFont = 5;
// Room beside the measured nickname for the icon, the gap and the drop-down mark.
inline constexpr int kNicknameExtraWidth = 46;
// Room beside the nickname's holder for the customer-service button.
inline constexpr int kServiceButtonWidth = 65;

// The picture of a login type: QQ (2), WeChat (3), the telephone for every other.
std::wstring LoginIconName(uint32_t loginType);

// The markup of the nickname button: the nickname in font 5, a gap and the drop-down mark.
// Braces in the nickname are kept from acting as markup, so a name chosen on another site
// shows as it is written.
std::wstring NicknameMarkup(const std::wstring& nickname);

// The three button images of the nickname for a login icon name.
struct NicknameImages {
    std::wstring normal;
    std::wstring hot;
    std::wstring pushed;
};
NicknameImages NicknameButtonImages(const std::wstring& iconName);

// The widths of the logged-in user area for a nickname that measures this many unscaled
// pixels in font 5.
struct UserAreaWidths {
    int nickname;  // LayoutNickname
    int area;      // Layout_nameandkefu
};
UserAreaWidths LoggedInWidths(int measuredNicknameWidth);

}  // namespace lumat::mainframe
