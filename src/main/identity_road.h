#pragma once

#include "app/settings.h"

namespace lumat::app {

// The roads that read configuration: the installer's uninstall notice and the interactive
// run.
enum class StartRoad { Uninstall, Interactive };

// What such a road prepares before its work, in this order: the paths (building them loads
// the saved login) with the error log in the data folder; the login state's head picture,
// pic_head.jpg in the data folder, which the user-info refresh downloads into; oem.ini into
// OemConfig::Current(); on the interactive road config.ini into UpdateConfig::Current();
// then the statistics reporter's identity. Everything later reads these records instead of
// the files.
void PrepareProcessRecords(StartRoad road);

// Gives the statistics reporter its identity: the statistics server of servers.ini, the
// application ids, the installed version, the partner id of OemConfig::Current(), the
// machine code and the system. Both roads call it before anything can report.
void GiveReporterItsIdentity();

}  // namespace lumat::app
