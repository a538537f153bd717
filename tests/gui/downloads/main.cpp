// The download tests run in one private world for the whole process: the data folder and
// servers.ini are read once per process, so they must not point at a folder that one
// test's TempEnv removes when it ends. servers.ini names the test authority, as the demo
// store's does, so that HTTPS downloads from a server it signed are trusted.

#include <filesystem>

#include "downloads_test_world.h"
#include "gui_support.h"
#include "integration/net/test_tls.h"
#include "support/temp_env.h"

namespace lumat::test {
const TlsFiles* g_tls = nullptr;
}

int main(int argc, char** argv) {
    lumat::test::TempEnv world;
    static const lumat::test::TlsFiles tls =
        lumat::test::MakeTestCertificates(world.root() / "tls");
    lumat::test::g_tls = &tls;
    lumat::test::WriteServersIni(world.serversIni(), {}, tls.caCert);
    return lumat::test::GuiTestMain(argc, argv);
}
