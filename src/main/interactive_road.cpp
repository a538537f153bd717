#include "main/interactive_road.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/app_paths.h"
#include "app/diag_log.h"
#include "main/identity_road.h"
#include "app/settings.h"
#include "mainframe/main_frame.h"
#include "platform/codepage.h"
#include "platform/instance_lock.h"
#include "platform/instance_raise.h"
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

// How long a later start waits for the running instance to take its request. The request
// stands after that: the running instance carries it out when its loop comes to it.
constexpr int kRaiseAnswerWaitMs = 500;

// Decides, before anything is read, whether another interactive instance runs, and if so
// asks it to bring its window forward. The lock decides whatever the display server is.
// Where the desktop is X11, the window manager is also asked directly to activate the
// running instance's window, which works even when that instance cannot answer. Without a
// usable lock the X11 window list is all there is to go on.
bool AnotherInstanceRuns(const platform::InstanceLock& lock) {
    switch (lock.state()) {
        case platform::InstanceLock::State::Held:
            return false;
        case platform::InstanceLock::State::HeldElsewhere: {
            const platform::RaiseReply reply = platform::AskHolderToRaise(
                lock, platform::ActivationTokenFromEnvironment(), kRaiseAnswerWaitMs);
            DebugTrace(L"lumat: another instance runs; %ls",
                       reply == platform::RaiseReply::Answered
                           ? L"it brings its window forward"
                           : L"it did not take the request to bring its window forward");
            DuiLib::ActivateOtherProcessWindow(mainframe::kMainWindowClass);
            return true;
        }
        case platform::InstanceLock::State::Unavailable:
            DebugTrace(L"lumat: no instance lock (%s); looking for a running window instead",
                       lock.problem().c_str());
            return DuiLib::ActivateOtherProcessWindow(mainframe::kMainWindowClass);
    }
    return false;
}

void BringMainWindowForward(const platform::RaiseRequest& request) {
    // Before the main window exists there is nothing to bring forward; it is about to be
    // shown anyway.
    if (mainframe::CMainFrame* frame = mainframe::CMainFrame::Existing())
        DuiLib::BringWindowForward(frame->GetHWND(), request.activationToken);
}

std::unique_ptr<platform::RaiseListener> ServeRaiseRequests(const platform::InstanceLock& lock) {
    if (lock.state() != platform::InstanceLock::State::Held)
        return nullptr;
    std::string why;
    std::unique_ptr<platform::RaiseListener> listener =
        platform::RaiseListener::Open(lock, &BringMainWindowForward, &why);
    if (listener == nullptr)
        DebugTrace(L"lumat: later starts cannot ask for the window: %s", why.c_str());
    return listener;
}

int SkinLost() {
    platform::ShowSystemMessageBox(kSkinLostText, kSkinLostCaption, platform::kMbIconError);
    return 0;
}

}  // namespace

int RunInteractiveRoad() {
    return RunInteractiveRoadWithSkin(lumat_skin_zip, lumat_skin_zip_size);
}

int RunInteractiveRoadWithSkin(const unsigned char* skin, size_t size) {
    // One interactive instance per user: a running one is brought forward and this run ends
    // before reading any configuration. The lock is held, and the running instance's side
    // of the channel served, until this function returns.
    platform::InstanceLock instance;
    if (AnotherInstanceRuns(instance))
        return 0;
    const std::unique_ptr<platform::RaiseListener> raiseChannel = ServeRaiseRequests(instance);

    // Builds the paths once (which also loads the saved login) and reads the configuration
    // files into the process-wide records that the windows and workers read from now on.
    PrepareProcessRecords(StartRoad::Interactive);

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
