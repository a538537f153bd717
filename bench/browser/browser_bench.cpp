// The browser benchmark: the client and a bare reference program (one GtkWindow with one
// WebKitWebView) side by side, in one run, against the same loopback store page.
//
// The store is lumat-devstore behind a small proxy of this program, which adds to every HTML
// page a beacon that reports the page's load event. Measured for each program:
//   - the time from the process start (just before spawning it) to the beacon of /ppt.html;
//   - the proportional set size (PSS, /proc/PID/smaps_rollup) summed over the process and
//     every process below it (WebKit's web and network processes), once the first page has
//     settled; for the client also after the six visible tabs have each been opened and
//     loaded (through the client's test control channel), and once more after WebKit's delay
//     for dropping the pictures of the views that went out of sight (see kBackingStoreDiscard).
// The first round warms the file cache and is not counted; the medians of the others are
// printed with their ratios to the reference, beside the targets, and so is the median of
// each round's own ratio, which a change of the machine's load between rounds moves less.
// A second client build (say, of an earlier commit) can take its turn in every round, for a
// before-and-after comparison under the same load.
//
//   browser_bench CLIENT DEVSTORE REFERENCE [ROUNDS] [OTHER_CLIENT]

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Start to the first store page: at most the bare WebKit view's time. The six visible tabs:
// at most 1.15 times the memory of the bare view that, like the client's views, never
// composites with the GPU.
constexpr double kLoadTarget = 1.0;
constexpr double kAllTabsTarget = 1.15;
constexpr auto kSettle = std::chrono::milliseconds(2000);
constexpr auto kLoadTimeout = std::chrono::seconds(30);
// WebKit keeps the last picture of a view that went out of sight (a whole view's worth of
// pixels in the client process, some 8 MB on a 1920x1080 screen) for 10 s after the view was
// hidden, then drops it. Every tab but the shown one holds such a picture right after the
// six tabs were opened; the settled figure is taken once WebKit has dropped them all, so
// that the two figures together tell the pictures apart from the pages themselves.
constexpr auto kBackingStoreDiscard = std::chrono::seconds(10);
constexpr auto kDiscardMargin = std::chrono::seconds(2);

// The six visible tabs after the first, with the page each one loads.
const std::vector<std::pair<std::string, std::string>> kOtherTabs = {
    {"Option03", "/word.html"},
    {"Option02", "/excel.html"},
    {"Option04", "/"},
    {"Option08", "/contract.html"},
    {"Option07", "/list__1069__.html"}};

const char kBeaconPath[] = "/__bench_loaded";
const char kBeaconScript[] =
    "<script>addEventListener('load',function(){new Image().src='/__bench_loaded?p='+"
    "encodeURIComponent(location.pathname+location.search);});</script>";

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "browser_bench: %s\n", why.c_str());
    std::exit(1);
}

// ---- Processes ----

struct Child {
    pid_t pid = -1;
    int out = -1;  // stdout, when captured
};

Child Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            bool captureOutput) {
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (env.count(name) == 0)
            envText.push_back(entry);
    }
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = args;
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (captureOutput) {
        if (pipe(fds) != 0)
            Fail("pipe");
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A process group of its own, so that the whole tree can be ended at once.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0)
        Fail("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (captureOutput) {
        close(fds[1]);
        child.out = fds[0];
    }
    return child;
}

void EndTree(Child& child) {
    if (child.pid <= 0)
        return;
    kill(-child.pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(-child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // WebKit's processes leave with their parent; whatever is left of the group goes now.
    kill(-child.pid, SIGKILL);
    if (child.out >= 0)
        close(child.out);
    child = Child{};
}

// The memory of a process and all processes below it, in kB. PSS charges each shared page
// in part, so it falls when other programs on the machine map the same libraries. The dirty
// private pages (what the processes wrote themselves: heaps, pictures, relocated library
// data) belong to them alone whatever else runs, so that figure stays put.
struct TreeMemory {
    long pssKb = 0;
    long dirtyKb = 0;
};

TreeMemory TreeMemoryOf(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    TreeMemory total;
    for (const auto& [pid, ppid] : parent) {
        pid_t walk = pid;
        while (walk > 1 && walk != root) {
            auto found = parent.find(walk);
            walk = found == parent.end() ? 0 : found->second;
        }
        if (walk != root)
            continue;
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            auto value = [&line](size_t at) { return std::strtol(line.c_str() + at, nullptr, 10); };
            if (line.rfind("Pss:", 0) == 0)
                total.pssKb += value(4);
            else if (line.rfind("Private_Dirty:", 0) == 0)
                total.dirtyKb += value(14);
        }
    }
    return total;
}

// ---- The store behind the beacon proxy ----

class BeaconProxy {
  public:
    BeaconProxy(std::string upstreamHost, int upstreamPort)
        : host_(std::move(upstreamHost)), upstreamPort_(upstreamPort) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Handle(req, res);
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            Fail("no port for the proxy");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~BeaconProxy() {
        server_.stop();
        thread_.join();
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The time of the first beacon of that page (path and query) at or after since.
    std::optional<Clock::time_point> WaitBeacon(const std::string& page, Clock::time_point since) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto deadline = Clock::now() + kLoadTimeout;
        for (;;) {
            for (const auto& [seen, when] : beacons_)
                if (seen == page && when >= since)
                    return when;
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
                return std::nullopt;
        }
    }

  private:
    void Handle(const httplib::Request& req, httplib::Response& res) {
        if (req.path == kBeaconPath) {
            auto now = Clock::now();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                beacons_.emplace_back(req.get_param_value("p"), now);
            }
            changed_.notify_all();
            res.status = 204;
            return;
        }
        httplib::Client upstream(host_, upstreamPort_);
        httplib::Headers headers;
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            // The page must arrive unencoded for the beacon to go in.
            if (lower == "host" || lower == "accept-encoding" || lower == "connection" ||
                lower == "content-length" || lower.rfind("remote_", 0) == 0 ||
                lower.rfind("local_", 0) == 0)
                continue;
            headers.emplace(name, value);
        }
        httplib::Result reply = req.method == "POST"
                                    ? upstream.Post(req.target.c_str(), headers, req.body,
                                                    req.get_header_value("Content-Type").c_str())
                                    : upstream.Get(req.target.c_str(), headers);
        if (!reply) {
            res.status = 502;
            return;
        }
        res.status = reply->status;
        std::string type = reply->get_header_value("Content-Type");
        for (const auto& [name, value] : reply->headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (lower == "content-length" || lower == "transfer-encoding" ||
                lower == "content-encoding" || lower == "connection" || lower == "content-type")
                continue;
            res.headers.emplace(name, value);
        }
        std::string body = reply->body;
        if (type.rfind("text/html", 0) == 0) {
            size_t end = body.rfind("</body>");
            body.insert(end == std::string::npos ? body.size() : end, kBeaconScript);
        }
        res.set_content(body, type.empty() ? "application/octet-stream" : type.c_str());
    }

    std::string host_;
    int upstreamPort_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Clock::time_point>> beacons_;
};

// ---- The client's test control channel ----

std::string Ask(const fs::path& socketPath, const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "";
    }
    std::string request = line + "\n";
    if (write(fd, request.data(), request.size()) < 0) {
        close(fd);
        return "";
    }
    std::string reply;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
    close(fd);
    return reply;
}

// ---- Rounds ----

struct Figures {
    double loadMs = 0;
    double firstPssMb = 0;
    double allTabsPssMb = 0;
    double settledPssMb = 0;  // six tabs, after kBackingStoreDiscard
    double firstDirtyMb = 0;
    double allTabsDirtyMb = 0;
    double settledDirtyMb = 0;
};

std::map<std::string, std::string> FreshWorld(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    return {{"XDG_CONFIG_HOME", (folder / "config").string()},
            {"XDG_DATA_HOME", (folder / "data").string()},
            {"XDG_CACHE_HOME", (folder / "cache").string()},
            {"LUMAT_MACHINE_HIVE", (folder / "machine.reg").string()},
            {"NO_AT_BRIDGE", "1"}};
}

double ToMb(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

void Sample(pid_t root, double& pssMb, double& dirtyMb) {
    TreeMemory memory = TreeMemoryOf(root);
    pssMb = ToMb(memory.pssKb);
    dirtyMb = ToMb(memory.dirtyKb);
}

Figures MeasureReference(const std::string& reference, BeaconProxy& proxy, const fs::path& folder,
                         bool noGpu) {
    auto env = FreshWorld(folder);
    Figures figures;
    std::vector<std::string> args = {reference, proxy.Base() + "/ppt.html"};
    if (noGpu)
        args.push_back("nogpu");
    auto start = Clock::now();
    Child child = Spawn(args, env, false);
    auto loaded = proxy.WaitBeacon("/ppt.html", start);
    if (!loaded)
        Fail("the reference never loaded /ppt.html");
    figures.loadMs = std::chrono::duration<double, std::milli>(*loaded - start).count();
    std::this_thread::sleep_for(kSettle);
    Sample(child.pid, figures.firstPssMb, figures.firstDirtyMb);
    EndTree(child);
    return figures;
}

Figures MeasureClient(const std::string& client, BeaconProxy& proxy, const fs::path& serversIni,
                      const fs::path& folder) {
    auto env = FreshWorld(folder);
    fs::path control = folder / "control.sock";
    env["LUMAT_SERVERS"] = serversIni.string();
    env["LUMAT_TEST_CONTROL"] = control.string();
    Figures figures;
    auto start = Clock::now();
    Child child = Spawn({client}, env, false);
    auto loaded = proxy.WaitBeacon("/ppt.html", start);
    if (!loaded)
        Fail("the client never loaded /ppt.html");
    figures.loadMs = std::chrono::duration<double, std::milli>(*loaded - start).count();
    std::this_thread::sleep_for(kSettle);
    Sample(child.pid, figures.firstPssMb, figures.firstDirtyMb);
    auto lastSwitch = Clock::now();
    for (const auto& [option, page] : kOtherTabs) {
        auto asked = Clock::now();
        lastSwitch = asked;
        if (Ask(control, "select " + option) != "ok")
            Fail("the client did not take select " + option);
        if (!proxy.WaitBeacon(page, asked))
            Fail("the client never loaded " + page);
    }
    std::this_thread::sleep_for(kSettle);
    Sample(child.pid, figures.allTabsPssMb, figures.allTabsDirtyMb);
    std::this_thread::sleep_until(lastSwitch + kBackingStoreDiscard + kDiscardMargin);
    Sample(child.pid, figures.settledPssMb, figures.settledDirtyMb);
    Ask(control, "click btnClose");
    EndTree(child);
    return figures;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Starts lumat-devstore and waits for its "ready"; returns its Store base "host", port.
Child StartStore(const std::string& devstore, const fs::path& work, std::string& storeHost,
                 int& storePort) {
    fs::path ini = work / "devstore-servers.ini";
    Child store = Spawn({devstore, "--state", (work / "store").string(), "--write-servers-ini",
                         ini.string(), "--quiet"},
                        {}, true);
    std::string seen;
    char buffer[256];
    while (seen.find("ready") == std::string::npos) {
        ssize_t n = read(store.out, buffer, sizeof buffer);
        if (n <= 0)
            Fail("lumat-devstore did not become ready");
        seen.append(buffer, static_cast<size_t>(n));
    }
    std::ifstream in(ini);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Store=", 0) != 0)
            continue;
        std::string url = line.substr(6);
        size_t hostStart = url.find("://") + 3;
        size_t colon = url.rfind(':');
        storeHost = url.substr(hostStart, colon - hostStart);
        storePort = std::stoi(url.substr(colon + 1));
    }
    if (storePort == 0)
        Fail("no Store in the store's servers.ini");
    return store;
}

// The store's servers.ini with the client web server replaced by the proxy.
fs::path ClientServersIni(const fs::path& work, const std::string& proxyBase) {
    std::ifstream in(work / "devstore-servers.ini");
    fs::path out = work / "servers.ini";
    std::ofstream file(out);
    std::string line;
    while (std::getline(in, line))
        file << (line.rfind("Store=", 0) == 0 ? "Store=" + proxyBase : line) << "\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CLIENT DEVSTORE REFERENCE [ROUNDS] [OTHER_CLIENT]\n",
                     argv[0]);
        return 2;
    }
    std::string client = argv[1], devstore = argv[2], reference = argv[3];
    int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    std::string other = argc > 5 ? argv[5] : "";
    signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/lumat-browser-bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        Fail("no work folder");
    fs::path work = pattern;
    std::string storeHost;
    int storePort = 0;
    Child store = StartStore(devstore, work, storeHost, storePort);
    std::vector<Figures> references, noGpuReferences, clients, others;
    {
        BeaconProxy proxy(storeHost, storePort);
        fs::path serversIni = ClientServersIni(work, proxy.Base());
        for (int round = 0; round <= rounds; ++round) {
            Figures r = MeasureReference(reference, proxy, work / "reference", false);
            Figures n = MeasureReference(reference, proxy, work / "reference", true);
            Figures c = MeasureClient(client, proxy, serversIni, work / "client");
            std::string name = round == 0 ? "warm-up" : "round " + std::to_string(round);
            std::printf(
                "%-8s reference: %5.0f ms %6.1f MB | no-GPU reference: %5.0f ms %6.1f MB | "
                "client: %5.0f ms %6.1f MB, six tabs %6.1f MB, settled %6.1f MB\n",
                name.c_str(), r.loadMs, r.firstPssMb, n.loadMs, n.firstPssMb, c.loadMs,
                c.firstPssMb, c.allTabsPssMb, c.settledPssMb);
            Figures o;
            if (!other.empty()) {
                o = MeasureClient(other, proxy, serversIni, work / "other");
                std::printf(
                    "%-8s other client: %5.0f ms %6.1f MB, six tabs %6.1f MB, settled %6.1f MB\n",
                    "", o.loadMs, o.firstPssMb, o.allTabsPssMb, o.settledPssMb);
            }
            std::fflush(stdout);
            if (round == 0)
                continue;
            references.push_back(r);
            noGpuReferences.push_back(n);
            clients.push_back(c);
            if (!other.empty())
                others.push_back(o);
        }
    }
    EndTree(store);
    fs::remove_all(work);

    auto median = [](const std::vector<Figures>& all, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : all) values.push_back(f.*field);
        return Median(values);
    };
    double refLoad = median(references, &Figures::loadMs);
    double refPss = median(references, &Figures::firstPssMb);
    double plainLoad = median(noGpuReferences, &Figures::loadMs);
    double plainPss = median(noGpuReferences, &Figures::firstPssMb);
    auto verdict = [](double ratio, double target) { return ratio <= target ? "met" : "MISSED"; };
    auto report = [&](const char* title, const std::vector<Figures>& runs) {
        double load = median(runs, &Figures::loadMs);
        double first = median(runs, &Figures::firstPssMb);
        double all = median(runs, &Figures::allTabsPssMb);
        double settled = median(runs, &Figures::settledPssMb);
        std::printf("\n%s, medians of %d rounds\n", title, rounds);
        std::printf("                              reference    client    ratio   target\n");
        std::printf("start to load event (ms)     %9.0f %9.0f   %6.2f   <= %.2f %s\n", refLoad,
                    load, load / refLoad, kLoadTarget, verdict(load / refLoad, kLoadTarget));
        std::printf("PSS after the first tab (MB) %9.1f %9.1f   %6.2f\n", refPss, first,
                    first / refPss);
        std::printf("PSS after six tabs (MB)      %9.1f %9.1f   %6.2f\n", refPss, all,
                    all / refPss);
        // The client's views never composite with the GPU; beside a reference that does not
        // either, the figures show what the client itself adds.
        std::printf("beside the no-GPU reference\n");
        std::printf("start to load event (ms)     %9.0f %9.0f   %6.2f\n", plainLoad, load,
                    load / plainLoad);
        std::printf("PSS after the first tab (MB) %9.1f %9.1f   %6.2f\n", plainPss, first,
                    first / plainPss);
        std::printf("PSS after six tabs (MB)      %9.1f %9.1f   %6.2f   <= %.2f %s\n", plainPss,
                    all, all / plainPss, kAllTabsTarget, verdict(all / plainPss, kAllTabsTarget));
        // Without the pictures of the hidden views: what the six pages themselves hold.
        std::printf("  the same, settled (MB)     %9.1f %9.1f   %6.2f\n", plainPss, settled,
                    settled / plainPss);
        // Dirty private pages only: what the machine's other programs cannot move.
        double plainDirty = median(noGpuReferences, &Figures::firstDirtyMb);
        double firstDirty = median(runs, &Figures::firstDirtyMb);
        double allDirty = median(runs, &Figures::allTabsDirtyMb);
        double settledDirty = median(runs, &Figures::settledDirtyMb);
        std::printf("dirty after first tab (MB)   %9.1f %9.1f   %6.2f\n", plainDirty, firstDirty,
                    firstDirty / plainDirty);
        std::printf("dirty after six tabs (MB)    %9.1f %9.1f   %6.2f\n", plainDirty, allDirty,
                    allDirty / plainDirty);
        std::printf("  the same, settled (MB)     %9.1f %9.1f   %6.2f\n", plainDirty, settledDirty,
                    settledDirty / plainDirty);
        // A busy machine slows a whole round, and the PSS of every program falls when other
        // programs on the machine map the same libraries. Ratios taken within each round,
        // where the programs ran one after the other, are steadier than ratios of medians.
        std::vector<double> loadRatios, allTabsRatios, settledRatios;
        for (size_t i = 0; i < runs.size(); ++i) {
            loadRatios.push_back(runs[i].loadMs / references[i].loadMs);
            allTabsRatios.push_back(runs[i].allTabsPssMb / noGpuReferences[i].firstPssMb);
            settledRatios.push_back(runs[i].settledPssMb / noGpuReferences[i].firstPssMb);
        }
        double loadRatio = Median(loadRatios), allTabsRatio = Median(allTabsRatios);
        std::printf("median of the rounds' own ratios\n");
        std::printf("start to load event, client / reference          %6.2f   <= %.2f %s\n",
                    loadRatio, kLoadTarget, verdict(loadRatio, kLoadTarget));
        std::printf("PSS after six tabs, client / no-GPU reference    %6.2f   <= %.2f %s\n",
                    allTabsRatio, kAllTabsTarget, verdict(allTabsRatio, kAllTabsTarget));
        std::printf("  the same, settled                                %6.2f\n",
                    Median(settledRatios));
    };
    report(("client " + client).c_str(), clients);
    if (!others.empty())
        report(("other client " + other).c_str(), others);
    return 0;
}
