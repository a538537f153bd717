// The client's entry point and its three roads: the installer's "/uninstall" notice, the
// installer's "/makemachine" identity run, and the interactive run.

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "account/machine_code.h"
#include "app/crash.h"
#include "app/system_info.h"
#include "main/identity_road.h"
#include "main/interactive_road.h"
#include "stats/stat_reporter.h"

namespace {

using namespace lumat;

// The switches are found anywhere in the command line text, case-sensitively.
std::string CommandLineText(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

int RunUninstallRoad() {
    app::PrepareProcessRecords(app::StartRoad::Uninstall);
    stats::CStatReporter::Instance().SendAction(stats::ActionUninstall);
    return 0;
}

int RunMakeMachineRoad() {
    if (account::MachineUid().empty())
        account::MakeMachineCode();
    app::EnsureInstallationGuid();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    app::InstallFailureHandlers(argc, argv);
    if (app::RunCrashMessageRoad(argc, argv))
        return 0;

    curl_global_init(CURL_GLOBAL_ALL);
    std::atexit(curl_global_cleanup);
    // The stored machine code is read once, before any road, and kept for the whole run.
    account::MachineUid();

    const std::string commandLine = CommandLineText(argc, argv);
    if (commandLine.find("/uninstall") != std::string::npos)
        return RunUninstallRoad();
    if (commandLine.find("/makemachine") != std::string::npos)
        return RunMakeMachineRoad();
    return app::RunInteractiveRoad();
}
