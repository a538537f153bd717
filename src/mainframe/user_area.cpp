#include "mainframe/user_area.h"

namespace lumat::mainframe {

namespace {

// A zero-width space after an opening brace: the markup reader then sees no tag name, and
// keeps the brace and what follows as plain text, while the screen shows the same name.
constexpr wchar_t kBraceBreaker = L'\u200B';

std::wstring ButtonImage(const std::wstring& iconName, const wchar_t* source) {
    return L"file='../default/button/" + iconName + L".png' dest='0,5,28,33' " + source;
}

}  // namespace

std::wstring LoginIconName(uint32_t loginType) {
    switch (loginType) {
        case 2:
            return L"pic_login_qq";
        case 3:
            return L"pic_login_wechat";
        default:
            return L"pic_login_tel";
    }
}

std::wstring NicknameMarkup(const std::wstring& nickname) {
    std::wstring safe;
    safe.reserve(nickname.size() + 4);
    for (wchar_t c : nickname) {
        // The nickname holder is one line: a line break would push the name out of sight.
        if (c == L'\n' || c == L'\r') {
            safe.push_back(L' ');
            continue;
        }
        safe.push_back(c);
        if (c == L'{')
            safe.push_back(kBraceBreaker);
    }
    return L"{f 5}" + safe + L"{/f}{x 6}{i images/arrow.png}";
}

NicknameImages NicknameButtonImages(const std::wstring& iconName) {
    return {ButtonImage(iconName, L"source='0,0,28,28'"),
            ButtonImage(iconName, L"source='28,0,56,28'"),
            ButtonImage(iconName, L"source='56,0,84,28'")};
}

UserAreaWidths LoggedInWidths(int measuredNicknameWidth) {
    int nickname = measuredNicknameWidth + kNicknameExtraWidth;
    return {nickname, nickname + kServiceButtonWidth};
}

}  // namespace lumat::mainframe
