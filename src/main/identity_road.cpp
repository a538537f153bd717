#include "main/identity_road.h"

#include "account/machine_code.h"
#include "app/system_info.h"
#include "stats/stat_reporter.h"

namespace lumat::app {

namespace {
constexpr unsigned kStatAppId = 34;
constexpr unsigned kStatAppApiId = 2002;
}  // namespace

void GiveReporterItsIdentity(const OemConfig& oem) {
    stats::CStatReporter& reporter = stats::CStatReporter::Instance();
    reporter.SetHost(ServersConfig::Get().stats);
    reporter.SetAppId(kStatAppId);
    reporter.SetAppApiId(kStatAppApiId);
    reporter.SetVersion(InstalledVersion());
    reporter.SetChannelCode(oem.partnerId);
    reporter.SetMachineCode(account::MachineUid());
    reporter.SetOs(OsName());
    reporter.SetOsBit(OsBit());
}

}  // namespace lumat::app
