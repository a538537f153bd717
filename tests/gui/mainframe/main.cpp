// The main window's GUI tests run in one private world for the whole process: the engine's
// web context, the cookie store and the servers of servers.ini are read once per process,
// so the world, the store server and servers.ini are made here, before any test.
//
// The world also holds a stand-in web browser: the desktop's handler of http addresses is a
// script that writes every address it is given to <world>/opened.txt, so that the customer
// service button can be seen to open its page without starting a real browser. In the same
// way the desktop's handler of the three office document types writes every file it is
// given to <world>/documents-opened.txt.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui_support.h"
#include "store_server.h"
#include "support/temp_env.h"

namespace {

void InstallStandInBrowser(const lumat::test::TempEnv& world) {
    std::filesystem::path script = world.root() / "stand-in-browser.sh";
    lumat::test::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                       (world.root() / "opened.txt").string() + "\"\n");
    chmod(script.c_str(), 0700);
    lumat::test::WriteFile(
        world.dataHome() / "applications" / "lumat-stand-in-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + script.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    std::filesystem::path office = world.root() / "stand-in-office.sh";
    lumat::test::WriteFile(office, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                       (world.root() / "documents-opened.txt").string() + "\"\n");
    chmod(office.c_str(), 0700);
    const std::string types[] = {
        "application/vnd.openxmlformats-officedocument.presentationml.presentation",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document"};
    lumat::test::WriteFile(
        world.dataHome() / "applications" / "lumat-stand-in-office.desktop",
        "[Desktop Entry]\nType=Application\nName=Stand-in office\nExec=" + office.string() +
            " %f\nMimeType=" + types[0] + ";" + types[1] + ";" + types[2] + ";\n");
    std::string defaults =
        "[Default Applications]\n"
        "x-scheme-handler/http=lumat-stand-in-browser.desktop\n"
        "x-scheme-handler/https=lumat-stand-in-browser.desktop\n";
    for (const std::string& type : types) defaults += type + "=lumat-stand-in-office.desktop\n";
    lumat::test::WriteFile(world.configHome() / "mimeapps.list", defaults);
}

}  // namespace

int main(int argc, char** argv) {
    lumat::test::TempEnv world;
    InstallStandInBrowser(world);
    lumat::test::StoreServer& store = lumat::test::Store();
    store.Start();
    // The store plays the client web server, the customer-service site and the feedback
    // site. Every other server (the API among them) is a port where nothing listens: what
    // asks it fails at once.
    lumat::test::WriteServersIni(
        world.serversIni(),
        {{"Store", store.Base()}, {"Service", store.Base()}, {"Feedback", store.Base()}});
    setenv("LUMAT_TEST_WORLD", world.root().c_str(), 1);
    int result = lumat::test::GuiTestMain(argc, argv);
    store.Stop();
    return result;
}
