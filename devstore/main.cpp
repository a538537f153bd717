// lumat-devstore: the local store that plays every server the Lumat client talks to.

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "devstore/server/console.h"
#include "devstore/server/http_util.h"
#include "devstore/server/options.h"
#include "devstore/server/roles.h"
#include "devstore/server/servers_ini.h"
#include "devstore/server/tls.h"

namespace {

using namespace lumat::devstore;

// One server in the store. port stays 0 until bound and becomes -1 when a fixed port fails.
struct Role {
    const char* name;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
};

int Run(const Options& options) {
    Console::SetQuiet(options.quiet);
    // The state directory must exist before the store file and the TLS material are created inside
    // it.
    std::filesystem::create_directories(options.stateDir);
    StoreState state(options.stateDir / "store.json");
    TlsMaterial tls = PrepareTls(options.stateDir / "tls");
    StoreContext ctx(options, state);

    // Role order is fixed: index i chooses the port offset, the URL slot, the Mount call and the
    // printed line.
    std::vector<Role> roles;
    roles.push_back({"store", std::make_unique<httplib::Server>()});
    // The SSL server keeps its own references to the certificate and key.
    roles.push_back(
        {"api", std::make_unique<httplib::SSLServer>(tls.serverCert.get(), tls.serverKey.get())});
    // Five plain HTTP roles after "store" and "api", seven roles in all.
    for (const char* name : {"stats", "update", "toolbox", "feedback", "service"})
        roles.push_back({name, std::make_unique<httplib::Server>()});
    // roles[1] is the SSL server; is_valid reports whether it could use the certificate and key.
    if (!roles[1].server->is_valid()) {
        std::fprintf(stderr, "lumat-devstore: the HTTPS server cannot use its certificate\n");
        return 1;
    }
    for (size_t i = 0; i < roles.size(); ++i) {
        Role& role = roles[i];
        // With portBase 0 each role takes any free port. Otherwise role i gets portBase+i; for
        // example, portBase 8000 puts api on 8001 and service on 8006.
        if (options.portBase == 0) {
            role.port = role.server->bind_to_any_port(kLoopback);
        } else {
            int port = options.portBase + static_cast<int>(i);
            role.port = role.server->bind_to_port(kLoopback, port) ? port : -1;
        }
        // Covers both a failed any-port bind and a failed fixed bind.
        if (role.port <= 0) {
            std::fprintf(stderr, "lumat-devstore: cannot listen for the %s role on 127.0.0.1\n",
                         role.name);
            return 1;
        }
    }
    // Built only after binding, because the ports are unknown before then. The slot order matches
    // roles.
    ctx.urls = {BaseUrl("http", roles[0].port), BaseUrl("https", roles[1].port),
                BaseUrl("http", roles[2].port), BaseUrl("http", roles[3].port),
                BaseUrl("http", roles[4].port), BaseUrl("http", roles[5].port),
                BaseUrl("http", roles[6].port)};
    MountWebRole(*roles[0].server, ctx);
    MountApiRole(*roles[1].server, ctx);
    MountStatsRole(*roles[2].server, ctx);
    MountUpdateRole(*roles[3].server, ctx);
    MountToolboxRole(*roles[4].server, ctx);
    MountFeedbackRole(*roles[5].server, ctx);
    MountServiceRole(*roles[6].server, ctx);

    // servers.ini is written only when a path was given, and carries the URLs and the CA file
    // path.
    if (!options.serversIni.empty() && !WriteServersIni(options.serversIni, ctx.urls, tls.caFile)) {
        std::fprintf(stderr, "lumat-devstore: cannot write %s\n", options.serversIni.c_str());
        return 1;
    }

    std::vector<std::thread> threads;
    // Each thread keeps a reference to its role, so roles must not grow or reallocate from here
    // on.
    for (auto& role : roles) threads.emplace_back([&role] { role.server->listen_after_bind(); });
    // "ready" below is printed only once every server is accepting connections.
    for (auto& role : roles)
        while (!role.server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

    Console::Line("lumat-devstore serving on 127.0.0.1:");
    const std::string* urls[] = {&ctx.urls.store,  &ctx.urls.api,     &ctx.urls.stats,
                                 &ctx.urls.update, &ctx.urls.toolbox, &ctx.urls.feedback,
                                 &ctx.urls.service};
    // Pads each name to 10 columns; for example, "feedback" (8 characters) gets 2 spaces.
    for (size_t i = 0; i < roles.size(); ++i)
        Console::Line(std::string("  ") + roles[i].name +
                      std::string(10 - std::string(roles[i].name).size(), ' ') + *urls[i]);
    Console::Line("  state     " + std::filesystem::absolute(options.stateDir).string());
    Console::Line("  CA file   " + std::filesystem::absolute(tls.caFile).string());
    if (!options.serversIni.empty())
        Console::Line("  servers   " + options.serversIni.string());
    Console::Line("ready");

    // The signals were blocked in every thread before the servers started; this thread
    // alone takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    int received = 0;
    // Blocks until SIGINT or SIGTERM; the mask set in main keeps these signals away from the other
    // threads.
    sigwait(&stopSignals, &received);
    Console::Line(received == SIGINT ? "stopping (SIGINT)" : "stopping (SIGTERM)");
    // Stopping every server first makes each listen_after_bind return, so the joins complete.
    for (auto& role : roles) role.server->stop();
    for (auto& thread : threads) thread.join();
    Console::Line("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    // Bad options exit with 2; a failure in Run exits with 1.
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "lumat-devstore: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    // Block the stop signals before any thread exists, so that every server thread
    // inherits the mask and only sigwait in the main thread receives them. A client that
    // goes away mid-transfer must not kill the store with SIGPIPE.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Exceptions from Run, such as a filesystem error while creating the state directory, are
    // reported and become exit status 1.
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumat-devstore: %s\n", e.what());
        return 1;
    }
}
