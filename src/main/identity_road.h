#pragma once

#include "app/settings.h"

namespace lumat::app {

// Gives the statistics reporter its identity: the statistics server of servers.ini, the
// application ids, the installed version, the partner id, the machine code and the system.
// Both the uninstall run and the interactive run call it before anything can report.
void GiveReporterItsIdentity(const OemConfig& oem);

}  // namespace lumat::app
