#pragma once

// The roles of the store, one per server the client talks to. Each mounts its routes on
// its own httplib server; all share the store's context.

#include <httplib.h>

#include <string>

#include "devstore/server/context.h"

namespace lumat::devstore {

void MountWebRole(httplib::Server& server, StoreContext& ctx);       // client web server
void MountApiRole(httplib::Server& server, StoreContext& ctx);       // store API (HTTPS)
void MountStatsRole(httplib::Server& server, StoreContext& ctx);     // statistics
void MountUpdateRole(httplib::Server& server, StoreContext& ctx);    // self-update
void MountToolboxRole(httplib::Server& server, StoreContext& ctx);   // toolbox
void MountFeedbackRole(httplib::Server& server, StoreContext& ctx);  // feedback page
void MountServiceRole(httplib::Server& server, StoreContext& ctx);   // customer service

// Serves one of the built-in web files (css/, js/, img/) by its path, or 404.
void ServeStatic(const std::string& path, httplib::Response& res);

}  // namespace lumat::devstore
