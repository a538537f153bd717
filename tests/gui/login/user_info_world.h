#pragma once

// The world of the user info panel's tests: one private folder set for the whole process
// (servers.ini and the engine's web context are read once per process), the store's client
// web server, and an HTTPS store API that answers the user-info refresh with a record the
// tests choose and serves the head picture it names.

#include <filesystem>
#include <string>

namespace lumat::test {

struct UserInfoWorld {
    std::filesystem::path root;
    std::filesystem::path dataFolder;  // the client's per-user data folder
};
const UserInfoWorld& World();

// The body the API answers "/api/user/userinfo.html" with; "{head_pic}" in it becomes the
// URL of the picture the API serves.
void SetUserInfoReply(const std::string& body);
// While set, the API takes the user-info request and resets the connection: no reply.
void SetUserInfoReset(bool reset);
// Requests the API has seen for the user-info refresh, and the last one's bytes.
int UserInfoRequests();
std::string LastUserInfoRequest();
// A small PNG: what the API serves as the head picture.
std::string HeadPicturePng();

}  // namespace lumat::test
