// The toolbox's GUI tests run in one private world made before any test: GLib reads the
// desktop's folders once per process, so the world and its stand-in web browser (a script
// that is the desktop's handler of http addresses and writes each address it is given to
// <world>/opened.txt) exist before GTK starts.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui_support.h"
#include "support/temp_env.h"

int main(int argc, char** argv) {
    lumat::test::TempEnv world;
    std::filesystem::path script = world.root() / "stand-in-browser.sh";
    lumat::test::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                       (world.root() / "opened.txt").string() + "\"\n");
    chmod(script.c_str(), 0700);
    lumat::test::WriteFile(
        world.dataHome() / "applications" / "lumat-stand-in-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + script.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    lumat::test::WriteFile(world.configHome() / "mimeapps.list",
                           "[Default Applications]\n"
                           "x-scheme-handler/http=lumat-stand-in-browser.desktop\n"
                           "x-scheme-handler/https=lumat-stand-in-browser.desktop\n");
    setenv("LUMAT_TEST_WORLD", world.root().c_str(), 1);
    return lumat::test::GuiTestMain(argc, argv);
}
