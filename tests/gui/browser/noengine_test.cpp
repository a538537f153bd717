// The web browser dialog where no engine library can be found: it shows "InitNodeDllFailed"
// as an error owned by its parent and closes on its own, with no result. This program is
// built without a library path to the build folder, so the bare name node.so resolves to
// nothing.

#include <gtest/gtest.h>

#include <vector>

#include "app/language.h"
#include "browser/web_browser_dlg.h"
#include "browser/wke_loader.h"
#include "browser_fixture.h"
#include "gui_support.h"

namespace lumat::test {
namespace {

using namespace DuiLib;

struct Shown {
    HWND owner;
    std::wstring text;
    unsigned kind;
};

TEST(BrowserDialogWithoutEngine, ShowsTheFailureAndCloses) {
    ASSERT_FALSE(browser::InitWkeEngine(nullptr));
    std::vector<Shown> shown;
    app::SetMessagePresenter(
        [&](HWND h, const std::wstring& text, const std::wstring&, unsigned kind) {
            shown.push_back({h, text, kind});
            return 1;
        });
    PageWindow parent;
    HWND owner = parent.Open();
    ASSERT_NE(owner, nullptr);

    browser::CWebBrowserDlg dlg(L"http://127.0.0.1:9/msg/");
    HWND h = dlg.Create(owner, L"意见反馈", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0);
    ASSERT_NE(h, nullptr);
    RunLater(5000, [&] {
        // A dialog still open here did not close itself.
        if (IsWindow(h))
            DestroyWindow(h);
    });
    dlg.ShowModal();
    EXPECT_FALSE(IsWindow(h));
    ASSERT_EQ(shown.size(), 1u);
    std::wstring expected;
    app::Lookup(app::kMessageSection, L"InitNodeDllFailed", L"", expected, app::kLanguageTextChars);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(shown[0].text, expected);
    EXPECT_EQ(shown[0].kind, 0x10u);
    EXPECT_EQ(shown[0].owner, owner);
    EXPECT_EQ(dlg.ResultText(), L"");
    app::SetMessagePresenter({});
    DestroyWindow(owner);
}

}  // namespace
}  // namespace lumat::test
