// A minimal client entry point for the crash tests: it installs the failure handlers as
// start-up does (LUMAT_TEST_CRASH then makes it crash) and serves the crash message run.

#include <sys/resource.h>

#include "app/crash.h"

int main(int argc, char** argv) {
    // The tests crash this program on purpose; a core file of each would only fill the disk.
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    lumat::app::InstallFailureHandlers(argc, argv);
    if (lumat::app::RunCrashMessageRoad(argc, argv))
        return 0;
    return 0;
}
