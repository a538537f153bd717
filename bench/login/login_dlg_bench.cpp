// The login dialog's main-loop stall while it waits on a slow server. The dialog asks a
// loopback store for an SMS code (answered at once, which starts the countdown) and then
// logs in against a server that answers only after a hold. A 5 ms timer on the main loop
// records when it fires; the longest gap between two of its firings while the dialog waits
// is the longest stall a user would feel. Also counted: the countdown steps the dialog
// painted during the wait.
//
//   login_dlg_bench [ROUNDS] [HOLD_MS]     (default 3 rounds, 5000 ms)
//
// Prints one line per round and a summary; exits 1 when a stall reached the target (50 ms)
// or a round went wrong.

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/language.h"
#include "gui_support.h"
#include "integration/net/script_server.h"
#include "login/new_reg_dlg.h"
#include "skin/skin_resource.h"
#include "support/temp_env.h"
#include "ui/message_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumat::test::HttpReply;
using lumat::test::Script;

constexpr double kTargetMs = 50.0;
constexpr unsigned kTickMs = 5;

// The gaps between firings of the ticker while it runs.
struct Ticker {
    bool running = false;
    Clock::time_point last;
    Clock::time_point start;
    double longestMs = 0.0;
    double longestAtMs = 0.0;  // when the longest gap ended, from the start of the wait
    long ticks = 0;
};

gboolean Tick(gpointer data) {
    auto* ticker = static_cast<Ticker*>(data);
    if (!ticker->running)
        return G_SOURCE_CONTINUE;
    const Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - ticker->last).count();
    if (gap > ticker->longestMs) {
        ticker->longestMs = gap;
        ticker->longestAtMs =
            std::chrono::duration<double, std::milli>(now - ticker->start).count();
    }
    ticker->last = now;
    ++ticker->ticks;
    return G_SOURCE_CONTINUE;
}

struct Round {
    bool ok = false;
    double longestStallMs = 0.0;
    double longestAtMs = 0.0;
    double waitedMs = 0.0;
    int countdownSteps = 0;
};

Round RunRound(int holdMs) {
    using namespace lumat;
    test::ScriptServer api([holdMs](const std::string& request) {
        const bool code = request.find("/api/sms/sendsms.html") != std::string::npos;
        const std::string body = code ? R"({"code":1})" : R"({"code":1,"data":{"jwt":"bench"}})";
        Script script;
        if (!code)
            script.push_back(test::Pause(holdMs));
        script.push_back(test::Send(HttpReply(body)));
        return script;
    });

    login::NewRegDlgSettings settings;
    settings.apiBase = api.WideUrl("");
    settings.adId = L"bench";
    settings.partnerId = L"0";
    settings.now = [] { return int64_t{1700000000}; };
    settings.openAddress = [](HWND, const std::wstring&) {};
    settings.showText = [](HWND, const std::wstring&, const std::wstring&, unsigned) { return 1; };
    login::CNewRegDlg dlg(settings);

    Round round;
    Ticker ticker;
    const guint source = g_timeout_add(kTickMs, Tick, &ticker);
    lumat::test::RunLater(300, [&] {
        HWND h = dlg.GetHWND();
        DuiLib::CPaintManagerUI& pm = dlg.GetPaintManager();
        pm.FindControl(L"userMobile")->SetText(L"13800138000");
        pm.FindControl(L"verifyCode")->SetText(L"123456");
        if (!lumat::test::ClickControl(h, pm, L"btnSendVeryfyCode") ||
            !lumat::test::PumpUntil([&] { return dlg.Countdown() == login::kCodeCountdownSeconds; },
                                    5000))
            return;
        const int countdownBefore = dlg.Countdown();
        ticker.last = ticker.start = Clock::now();
        ticker.running = true;
        const Clock::time_point start = ticker.last;
        // Returns once the login's answer has come and the dialog has closed on it.
        lumat::test::ClickControl(h, pm, L"btnMobileLogin");
        ticker.running = false;
        round.waitedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        round.longestStallMs = ticker.longestMs;
        round.longestAtMs = ticker.longestAtMs;
        round.countdownSteps = countdownBefore - dlg.Countdown();
    });
    dlg.RunModal(nullptr, lumat::ui::kMessageBoxStyle, 0);
    g_source_remove(source);
    round.ok = dlg.Token() == L"bench" && round.waitedMs >= holdMs && ticker.ticks > 0;
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int holdMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5000;
    lumat::test::TempEnv world;
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    if (!DuiLib::InitWindowSystem()) {
        std::fprintf(stderr, "login_dlg_bench: no display\n");
        return 2;
    }
    const std::wstring password(
        lumat::skin::kSkinArchivePassword,
        lumat::skin::kSkinArchivePassword + sizeof lumat::skin::kSkinArchivePassword - 1);
    if (!DuiLib::CPaintManagerUI::SetResourceZip(lumat_skin_zip, lumat_skin_zip_size,
                                                 password.c_str())) {
        std::fprintf(stderr, "login_dlg_bench: the skin archive does not open\n");
        return 2;
    }
    DuiLib::CPaintManagerUI::SetResourcePath(
        (DuiLib::CPaintManagerUI::GetInstancePath() + L"skin/").c_str());
    lumat::app::SetMessagePresenter(
        [](HWND, const std::wstring&, const std::wstring&, unsigned) { return 1; });

    double worst = 0.0;
    bool allOk = true;
    for (int i = 1; i <= rounds; ++i) {
        const Round round = RunRound(holdMs);
        worst = std::max(worst, round.longestStallMs);
        allOk = allOk && round.ok;
        std::printf(
            "round %d: waited %.0f ms, longest main-loop stall %.1f ms (ending %.0f ms "
            "in), countdown steps painted during the wait %d%s\n",
            i, round.waitedMs, round.longestStallMs, round.longestAtMs, round.countdownSteps,
            round.ok ? "" : "  (round went wrong)");
    }
    std::printf("longest stall over %d rounds: %.1f ms (target under %.0f ms, %u ms timer): %s\n",
                rounds, worst, kTargetMs, kTickMs, worst < kTargetMs && allOk ? "PASS" : "FAIL");
    return worst < kTargetMs && allOk ? 0 : 1;
}
