// The update server (version file and installer) and the toolbox server (version file,
// package and the tools' installers).

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "devstore/server/crypto.h"
#include "devstore/server/http_util.h"
#include "devstore/server/roles.h"
#include "devstore/server/toolbox_package.h"
#include "platform/atomic_file.h"
#include "platform/package_installer.h"

namespace lumat::devstore {

namespace {

constexpr size_t kMaxInstallerBytes = 512u << 20;

// The bytes served as the client's installer: the file given on the command line, or the
// demo script. A file that cannot be read ends the store before it serves anything, as a
// store that announced an update it cannot deliver would mislead the test or the demo.
std::string InstallerBytes(const Options& options) {
    if (options.updateInstaller.empty())
        return ClientInstaller(options.updateVersion);
    std::string bytes;
    if (!platform::ReadWholeFile(options.updateInstaller, bytes, kMaxInstallerBytes)) {
        std::fprintf(stderr, "lumat-devstore: cannot read %s\n", options.updateInstaller.c_str());
        std::exit(1);
    }
    return bytes;
}

}  // namespace

void MountUpdateRole(httplib::Server& server, StoreContext& ctx) {
    ConfigureServer(server, "update", ErrorStyle::Text);
    auto installer = std::make_shared<const std::string>(InstallerBytes(ctx.options));
    const bool isPackage = ctx.options.updateInstaller.extension() == ".deb";
    // The version line, then the installer's SHA-256 on a line of its own: the client checks
    // the download against it before it offers the installer. (A client that knows nothing
    // of the digest line would read it as part of the version, which would then always look
    // newer; this store serves only clients that know it.)
    const std::string versionFile =
        "version=" + ctx.options.updateVersion + "\nsha256=" + Sha256Hex(*installer);
    server.Get("/windows/newversion.htm",
               [versionFile](const httplib::Request&, httplib::Response& res) {
                   res.set_content(versionFile, "text/html; charset=utf-8");
               });
    server.Get("/windows/LUMATSetup.exe",
               [installer, isPackage](const httplib::Request&, httplib::Response& res) {
                   res.set_content(*installer, isPackage ? platform::kDebianPackageType
                                                         : "application/octet-stream");
               });
}

void MountToolboxRole(httplib::Server& server, StoreContext& ctx) {
    ConfigureServer(server, "toolbox", ErrorStyle::Text);
    // The package names the store's pages, so it is built once the roles have their ports.
    auto package = std::make_shared<const std::string>(BuildToolboxPackage(ctx.urls.store));
    server.Get("/([A-Za-z0-9_-]{1,32})/version.html", [&ctx](const httplib::Request&,
                                                             httplib::Response& res) {
        res.set_content("version=" + ctx.options.toolboxVersion, "text/html; charset=utf-8");
    });
    server.Get("/([A-Za-z0-9_-]{1,32})/toolbox.zip",
               [package](const httplib::Request&, httplib::Response& res) {
                   res.set_content(*package, "application/zip");
               });
    server.Get("/download/([A-Za-z0-9_.-]{1,64})",
               [](const httplib::Request& req, httplib::Response& res) {
                   auto installer = ToolInstaller(req.matches[1]);
                   if (!installer) {
                       res.status = 404;
                       return;
                   }
                   res.set_content(*installer, "application/octet-stream");
               });
}

}  // namespace lumat::devstore
