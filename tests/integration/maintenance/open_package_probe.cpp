// Starts the installation of the package named on the command line as the client would, in
// a process of its own, so that each test sees the desktop's handlers of the environment it
// gives (GIO reads them once per process). Exit status 0: something was started.

#include "platform/package_installer.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    return lumat::platform::OpenPackageInstaller(argv[1]) ? 0 : 1;
}
