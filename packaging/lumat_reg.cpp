// lumat-reg: reads or writes one string value of the machine hive, for the package's
// maintainer scripts. It goes through the client's own hive code, so the file keeps one
// writer of its format, its lock and its atomic replacement.
//
//   lumat-reg set KEY NAME VALUE   writes VALUE (UTF-8) as the string NAME under KEY
//   lumat-reg get KEY NAME         prints the string NAME under KEY
//
// The hive is /etc/lumat/machine.reg, or the file named by LUMAT_MACHINE_HIVE. Exit status
// 0 on success, 1 when the value is missing or cannot be written, 2 on a usage error.

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace {

using lumat::platform::Hive;
using lumat::platform::Utf8ToWide;
using lumat::platform::WideToUtf8;

int Usage() {
    std::fputs("usage: lumat-reg set KEY NAME VALUE\n       lumat-reg get KEY NAME\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string_view command = argv[1];
    if (command == "set" && argc == 5) {
        const std::string hive = lumat::platform::HivePath(Hive::LocalMachine).string();
        if (lumat::platform::RegSetString(Hive::LocalMachine, Utf8ToWide(argv[2]),
                                          Utf8ToWide(argv[3]), Utf8ToWide(argv[4])))
            return 0;
        std::fprintf(stderr, "lumat-reg: cannot write %s\n", hive.c_str());
        return 1;
    }
    if (command == "get" && argc == 4) {
        std::wstring value;
        if (!lumat::platform::RegGetString(Hive::LocalMachine, Utf8ToWide(argv[2]),
                                           Utf8ToWide(argv[3]), value))
            return 1;
        std::printf("%s\n", WideToUtf8(value).c_str());
        return 0;
    }
    return Usage();
}
