// A program that prepares the process-wide records exactly as the client's interactive start
// does, then runs the two user-info refreshes: the login check the main window starts when
// it opens, and the refresh it starts after every account-changing command. It prints what
// the records hold as one JSON line, so a test can see the start-up's values reach the store
// and the head picture reach the data folder.

#include <json/json.h>

#include <iostream>

#include "account/login_state.h"
#include "main/identity_road.h"
#include "app/settings.h"
#include "platform/codepage.h"

int main() {
    using namespace lumat;
    app::PrepareProcessRecords(app::StartRoad::Interactive);

    account::LoginState& state = account::LoginState::Instance();
    account::RefreshUserInfoV2(state, account::RefreshSettings::FromConfiguration(), nullptr);
    account::RefreshUserInfo(state, account::RefreshSettings::FromConfiguration());

    account::LoginSnapshot login = state.Snapshot();
    Json::Value out(Json::objectValue);
    out["partnerId"] = platform::WideToUtf8(app::OemConfig::Current().partnerId);
    out["canUpdate"] = app::UpdateConfig::Current().canUpdate;
    out["configPath"] = app::UpdateConfig::Current().path.string();
    out["headPicture"] = login.headPicture.string();
    out["userId"] = platform::WideToUtf8(login.userIdText);
    out["loggedIn"] = !login.token.empty();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::cout << Json::writeString(writer, out) << std::endl;
    return 0;
}
