#include "main/identity_road.h"

#include "account/login_state.h"
#include "account/machine_code.h"
#include "app/app_paths.h"
#include "app/diag_log.h"
#include "app/system_info.h"
#include "stats/stat_reporter.h"

namespace lumat::app {

namespace {
constexpr unsigned kStatAppId = 34;
constexpr unsigned kStatAppApiId = 2002;
}  // namespace

void PrepareProcessRecords(StartRoad road) {
    const AppPaths& paths = AppPaths::Get();
    SetErrorLogPath(paths.errorLog);
    // The paths live in the application core, which cannot reach the login state; the
    // login state learns here where the picture of the signed-in user is kept.
    account::LoginState::Instance().SetHeadPicture(paths.headPicture);
    OemConfig::SetCurrent(OemConfig::Read(OemConfig::DefaultPath()));
    if (road == StartRoad::Interactive)
        UpdateConfig::SetCurrent(UpdateConfig::Read(paths.dataDir));
    GiveReporterItsIdentity();
}

void GiveReporterItsIdentity() {
    stats::CStatReporter& reporter = stats::CStatReporter::Instance();
    reporter.SetHost(ServersConfig::Get().stats);
    reporter.SetAppId(kStatAppId);
    reporter.SetAppApiId(kStatAppApiId);
    reporter.SetVersion(InstalledVersion());
    reporter.SetChannelCode(OemConfig::Current().partnerId);
    reporter.SetMachineCode(account::MachineUid());
    reporter.SetOs(OsName());
    reporter.SetOsBit(OsBit());
}

}  // namespace lumat::app
