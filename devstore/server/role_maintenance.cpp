// The update server (version file and installer) and the toolbox server (version file,
// package and the tools' installers).

#include <memory>

#include "devstore/server/http_util.h"
#include "devstore/server/roles.h"
#include "devstore/server/toolbox_package.h"

namespace lumat::devstore {

void MountUpdateRole(httplib::Server& server, StoreContext& ctx) {
    ConfigureServer(server, "update", ErrorStyle::Text);
    // No line break after the version: the client compares the rest of the file as text,
    // and a trailing carriage return would make every version look newer.
    server.Get("/windows/newversion.htm", [&ctx](const httplib::Request&, httplib::Response& res) {
        res.set_content("version=" + ctx.options.updateVersion, "text/html; charset=utf-8");
    });
    auto installer =
        std::make_shared<const std::string>(ClientInstaller(ctx.options.updateVersion));
    server.Get("/windows/LUMATSetup.exe",
               [installer](const httplib::Request&, httplib::Response& res) {
                   res.set_content(*installer, "application/octet-stream");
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
