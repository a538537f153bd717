#include "main/interactive_road.h"

#include <cstdio>
#include <string>

#include "app/app_paths.h"
#include "app/diag_log.h"
#include "main/identity_road.h"
#include "app/settings.h"
#include "mainframe/main_frame.h"
#include "platform/codepage.h"
#include "platform/message_box.h"
#include "skin/skin_resource.h"
#include "ui/message_dlg.h"
#include "uilib/uilib.h"

namespace lumat::app {

namespace {

constexpr wchar_t kSkinLostText[] = L"软件皮肤资源丢失，无法运行，请重新安装！";
constexpr wchar_t kSkinLostCaption[] = L"严重错误";
constexpr wchar_t kSkinExtension[] = L".skin";
// The picture the window manager shows for the program: the skin's large logo.
constexpr wchar_t kAppIconImage[] = L"images/logo_large@2x.png";

// Stands for the module instance the window library is given; only its address matters.
const char kModuleInstance = 0;

int SkinLost() {
    platform::ShowSystemMessageBox(kSkinLostText, kSkinLostCaption, platform::kMbIconError);
    return 0;
}

}  // namespace

int RunInteractiveRoad() {
    return RunInteractiveRoadWithSkin(lumat_skin_zip, lumat_skin_zip_size);
}

int RunInteractiveRoadWithSkin(const unsigned char* skin, size_t size) {
    // One interactive instance per desktop: a running one is brought forward and this run
    // ends before reading any configuration.
    if (DuiLib::ActivateOtherProcessWindow(mainframe::kMainWindowClass))
        return 0;

    // Builds the paths once (which also loads the saved login) and reads the configuration
    // files; the windows that need these values read them again where they use them.
    SetErrorLogPath(AppPaths::Get().errorLog);
    const OemConfig oem = OemConfig::Read(OemConfig::DefaultPath());
    UpdateConfig::Read(AppPaths::Get().dataDir);
    GiveReporterItsIdentity(oem);

    if (skin == nullptr || size == 0)
        return SkinLost();
    if (!DuiLib::InitWindowSystem()) {
        std::fputs("lumat: no display to show the window on\n", stderr);
        return 0;
    }

    DuiLib::CPaintManagerUI::SetInstance(const_cast<char*>(&kModuleInstance));
    DuiLib::CPaintManagerUI::SetSkinExt(kSkinExtension);
    DuiLib::CPaintManagerUI::SetSkinPath(
        (DuiLib::CPaintManagerUI::GetInstancePath() + L"skin/").c_str());
    const std::wstring password = platform::Utf8ToWide(skin::kSkinArchivePassword);
    // An archive that does not open is as good as none. The skin is part of the program, so
    // it is read where it lies rather than copied.
    if (!DuiLib::CPaintManagerUI::SetStaticResourceZip(skin, size, password.c_str()))
        return SkinLost();

    DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::CPaintManagerUI::GetSkinPath().c_str());
    if (auto icon = DuiLib::CPaintManagerUI::ReadCurrentResource(kAppIconImage))
        DuiLib::SetIconResource(mainframe::kAppIconResource, icon->data(), icon->size());
    ui::InstallMessagePresenter();

    mainframe::CMainFrame* frame = mainframe::CMainFrame::GetMainFrame();
    if (frame != nullptr) {
        frame->CenterOnOwner();
        DuiLib::ShowWindow(frame->GetHWND(), SW_SHOWMAXIMIZED);
        DuiLib::CPaintManagerUI::MessageLoop();
        // The loop also ends on a close command that leaves the window standing. It is
        // destroyed here, while the process is whole, so that its views are torn down and
        // its workers joined before the process-wide records go.
        if (mainframe::CMainFrame* still = mainframe::CMainFrame::Existing())
            still->DestroyNow();
    }
    return 0;
}

}  // namespace lumat::app
