#include "devstore/server/servers_ini.h"

#include "platform/atomic_file.h"

namespace lumat::devstore {

bool WriteServersIni(const std::filesystem::path& file, const RoleUrls& urls,
                     const std::filesystem::path& caFile) {
    std::error_code ec;
    std::filesystem::path ca = std::filesystem::absolute(caFile, ec);
    if (ec)
        ca = caFile;
    std::string text =
        "; Written by lumat-devstore: every server of the client, on this machine's loopback.\n"
        "[Servers]\n"
        "Store=" +
        urls.store +
        "\n"
        "Api=" +
        urls.api +
        "\n"
        "Stats=" +
        urls.stats +
        "\n"
        "Update=" +
        urls.update +
        "\n"
        "Toolbox=" +
        urls.toolbox +
        "\n"
        "Feedback=" +
        urls.feedback +
        "\n"
        "Service=" +
        urls.service +
        "\n"
        "\n"
        "[Tls]\n"
        "CaFile=" +
        ca.string() + "\n";
    return platform::WriteFileAtomically(file, text);
}

}  // namespace lumat::devstore
