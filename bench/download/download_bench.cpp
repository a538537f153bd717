// The template download benchmark: the download dialog, shown in a real window, fetching a
// large file beside `curl -o` fetching the same file to the same disk, in alternating
// rounds. For each dialog round it also measures how long the main loop went without
// turning: a GLib timeout asks every few milliseconds, and the longest gap between two of
// its calls (less the period) is the longest the window could not have painted or answered
// a click.
//
//   download_bench URL OUT_DIR ROUNDS CURL
//
// Prints one line per round, then the medians, the dialog's throughput as a share of
// curl's (target at least 0.95) and the longest stall (target under 50 ms).

#include <glib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "downloads/download_dlg.h"
#include "skin/skin_resource.h"
#include "uilib/uilib.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using lumat::downloads::CDownloadDlg;

constexpr guint kProbeMs = 5;

class OwnerWindow : public DuiLib::CWindowWnd {
  protected:
    const wchar_t* GetWindowClassName() const override { return L"LumatBenchOwner"; }
};

struct DialogRound {
    double seconds = 0;
    double longestStallMs = 0;
    double stallQueuedMs = 0;  // of the longest stall, the time spent waiting for a processor
    double windowMs = 0;       // from the call to the first turn of the loop with the window made
    double mainCpuMs = 0;      // processor time the main thread spent in the round
    double processCpuMs = 0;   // the same for the whole process (main thread and worker)
    uintmax_t bytes = 0;
    bool complete = false;
};

// Watches the main loop while the dialog runs: records the longest gap between two calls,
// and closes the dialog once its download is complete.
struct Probe {
    CDownloadDlg* dialog = nullptr;
    Clock::time_point started;
    Clock::time_point shown;  // the first call that found the window made
    Clock::time_point last;
    Clock::time_point completedAt;
    double longestGapMs = 0;
    double longestGapQueuedMs = 0;  // of that gap, the time the thread waited for a processor
    double lastQueuedMs = 0;
    bool complete = false;
    bool closing = false;
};

// How long the calling thread has waited, runnable, for a processor since it started
// (the kernel's run delay), in milliseconds; 0 where the kernel does not say.
double QueuedMs() {
    FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (file == nullptr)
        return 0;
    unsigned long long running = 0, waiting = 0;
    int got = std::fscanf(file, "%llu %llu", &running, &waiting);
    std::fclose(file);
    return got == 2 ? waiting / 1e6 : 0;
}

gboolean ProbeTick(gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    Clock::time_point now = Clock::now();
    double gap = std::chrono::duration<double, std::milli>(now - probe->last).count();
    probe->last = now;
    if (probe->shown == Clock::time_point() && probe->dialog->GetHWND() != nullptr)
        probe->shown = now;
    // Only gaps while the transfer runs count: the window's own creation is not the
    // download's doing.
    double queued = QueuedMs();
    if (probe->dialog->GetState() == CDownloadDlg::State::Downloading && probe->dialog->GetHWND() &&
        gap > probe->longestGapMs) {
        probe->longestGapMs = gap;
        probe->longestGapQueuedMs = queued - probe->lastQueuedMs;
    }
    probe->lastQueuedMs = queued;
    if (!probe->closing && probe->dialog->GetState() != CDownloadDlg::State::Downloading) {
        probe->completedAt = now;
        probe->complete = probe->dialog->GetState() == CDownloadDlg::State::Complete;
        probe->closing = true;
        probe->dialog->Close(1);
    }
    return probe->closing ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

double CpuMs(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double CpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return CpuMs(usage);
}

DialogRound RunDialog(HWND owner, const std::string& url, const std::filesystem::path& target) {
    double cpuBefore = CpuMs(RUSAGE_THREAD);
    double processCpuBefore = CpuMs(RUSAGE_SELF);
    CDownloadDlg dialog(url, L"bench", owner, target.string());
    Probe probe;
    probe.dialog = &dialog;
    probe.started = probe.last = Clock::now();
    probe.lastQueuedMs = QueuedMs();
    g_timeout_add(kProbeMs, ProbeTick, &probe);
    dialog.RunModal(owner, 0x96C80000, 0);
    DialogRound round;
    round.seconds = std::chrono::duration<double>(probe.completedAt - probe.started).count();
    round.longestStallMs = std::max(0.0, probe.longestGapMs - kProbeMs);
    round.stallQueuedMs = probe.longestGapQueuedMs;
    round.windowMs = std::chrono::duration<double, std::milli>(probe.shown - probe.started).count();
    round.complete = probe.complete;
    round.mainCpuMs = CpuMs(RUSAGE_THREAD) - cpuBefore;
    round.processCpuMs = CpuMs(RUSAGE_SELF) - processCpuBefore;
    std::error_code ec;
    round.bytes = std::filesystem::file_size(target, ec);
    return round;
}

double RunCurl(const std::string& curl, const std::string& url, const std::filesystem::path& target,
               uintmax_t& bytes, double& cpuMs) {
    std::vector<std::string> args = {curl, "-s", "-o", target.string(), url};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, curl.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpuMs = CpuMs(usage);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::error_code ec;
    bytes = std::filesystem::file_size(target, ec);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Written files go, and their dirty pages reach the disk, before the next round is timed.
void Settle(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    sync();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: download_bench URL OUT_DIR ROUNDS CURL\n");
        return 2;
    }
    std::string url = argv[1];
    std::filesystem::path out = argv[2];
    int rounds = std::max(1, std::atoi(argv[3]));
    std::string curl = argv[4];
    // The accessibility bus is of no use here and only adds work to the main loop.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    if (!DuiLib::InitWindowSystem()) {
        std::fprintf(stderr, "download_bench: no display\n");
        return 1;
    }
    const std::string password = lumat::skin::kSkinArchivePassword;
    if (!DuiLib::CPaintManagerUI::SetResourceZip(
            lumat_skin_zip, lumat_skin_zip_size,
            std::wstring(password.begin(), password.end()).c_str())) {
        std::fprintf(stderr, "download_bench: the skin archive does not open\n");
        return 1;
    }
    DuiLib::CPaintManagerUI::SetResourcePath(
        (DuiLib::CPaintManagerUI::GetInstancePath() + L"skin/").c_str());
    std::filesystem::create_directories(out);
    OwnerWindow owner;
    HWND ownerWindow = owner.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 800, 600);
    owner.ShowWindow(true);

    // The process's first window pays for loading fonts and the skin's images, which the
    // client has done long before its first download; one untimed round takes that cost.
    {
        std::filesystem::path target = out / "warmup.pptx";
        DialogRound r = RunDialog(ownerWindow, url, target);
        std::printf("warm-up dialog %.3f s  longest stall %.1f ms (not counted)\n", r.seconds,
                    r.longestStallMs);
        Settle(target);
    }

    std::vector<double> dialogTimes, curlTimes, dialogCpu, curlCpu, stalls, ownStalls;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        // Alternate who goes first, so neither always meets the other's dirty pages.
        for (int turn = 0; turn < 2; ++turn) {
            bool dialogTurn = (turn == 0) == (i % 2 == 0);
            if (dialogTurn) {
                std::filesystem::path target = out / "dialog.pptx";
                DialogRound r = RunDialog(ownerWindow, url, target);
                std::printf(
                    "round %d  dialog  %.3f s  %6.1f MB/s  cpu %4.0f ms (main thread %.0f)"
                    "  longest stall %.1f ms (%.1f waiting for a processor)%s\n",
                    i + 1, r.seconds, r.bytes / 1e6 / r.seconds, r.processCpuMs, r.mainCpuMs,
                    r.longestStallMs, r.stallQueuedMs, r.complete ? "" : "  (NOT COMPLETE)");
                ok = ok && r.complete;
                dialogTimes.push_back(r.seconds);
                dialogCpu.push_back(r.processCpuMs);
                stalls.push_back(r.longestStallMs);
                ownStalls.push_back(std::max(0.0, r.longestStallMs - r.stallQueuedMs));
                Settle(target);
            } else {
                std::filesystem::path target = out / "curl.pptx";
                uintmax_t bytes = 0;
                double cpu = 0;
                double seconds = RunCurl(curl, url, target, bytes, cpu);
                std::printf("round %d  curl    %.3f s  %6.1f MB/s  cpu %4.0f ms\n", i + 1, seconds,
                            bytes / 1e6 / seconds, cpu);
                ok = ok && seconds > 0;
                curlTimes.push_back(seconds);
                curlCpu.push_back(cpu);
                Settle(target);
            }
            std::fflush(stdout);
        }
    }
    double dialog = Median(dialogTimes), plain = Median(curlTimes);
    double ratio = plain / dialog;
    // Each round's two runs met the same load on a shared machine; their ratios, taken
    // round by round, are steadier than the ratio of the medians.
    std::vector<double> paired;
    for (size_t i = 0; i < dialogTimes.size() && i < curlTimes.size(); ++i)
        paired.push_back(curlTimes[i] / dialogTimes[i]);
    double stall = *std::max_element(stalls.begin(), stalls.end());
    double ownStall = *std::max_element(ownStalls.begin(), ownStalls.end());
    std::printf("median  dialog %.3f s   curl %.3f s\n", dialog, plain);
    std::printf("throughput of the dialog / curl: %.3f (target >= 0.95)  %s\n", ratio,
                ratio >= 0.95 ? "met" : "NOT met");
    std::printf("median of the rounds' own ratios: %.3f\n", Median(paired));
    // Processor time does not depend on how busy the machine is, so it compares the two
    // even when the clock times are spoilt by other work.
    std::printf("median processor time  dialog %.0f ms (window and worker)   curl %.0f ms\n",
                Median(dialogCpu), Median(curlCpu));
    std::printf("longest main-loop stall during a download: %.1f ms (target < 50)  %s\n", stall,
                stall < 50 ? "met" : "NOT met");
    std::printf("  the same without the time the main thread waited for a processor: %.1f ms\n",
                ownStall);
    DuiLib::DestroyWindow(ownerWindow);
    return ok ? 0 : 1;
}
