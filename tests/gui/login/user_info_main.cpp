// The user info panel's GUI tests run in one private world made before any test: the store's
// client web server, the HTTPS store API with its test authority, and servers.ini naming
// both.

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "gui_support.h"
#include "store_server.h"
#include "support/temp_env.h"
#include "tests/integration/net/script_server.h"
#include "tests/integration/net/test_tls.h"
#include "user_info_world.h"

namespace lumat::test {

namespace {

// Filled by main before any test runs.
UserInfoWorld g_world;
// Guards the reply, reset flag, request count and last request, which AnswerApi and the setters
// below share.
std::mutex g_mutex;
std::string g_reply = R"({"code":0,"msg":"not set"})";
bool g_reset = false;
int g_requests = 0;
std::string g_lastRequest;
std::string g_pictureUrl;

constexpr char kUserInfoPath[] = "/api/user/userinfo.html";
constexpr char kPicturePath[] = "/head.png";

// A cairo PNG write callback: each chunk is appended to the std::string passed as closure, and
// returning success lets the write go on.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The picture path is matched with its leading space so that only a request line naming it
// qualifies. Any other path apart from the user info path gets a 404.
Script AnswerApi(const std::string& request) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (request.find(std::string(" ") + kPicturePath) != std::string::npos)
        return Script{Send(HttpReply(HeadPicturePng(), "200 OK", "Content-Type: image/png\r\n"))};
    if (request.find(kUserInfoPath) == std::string::npos)
        return Script{Send(HttpReply("{}", "404 Not Found"))};
    // Counted before the reset check, so a request answered by a reset still shows in
    // UserInfoRequests.
    ++g_requests;
    g_lastRequest = request;
    if (g_reset)
        return Script{Reset()};
    std::string body = g_reply;
    // Replaces the first 10-character "{head_pic}" placeholder with this server's picture URL.
    if (size_t at = body.find("{head_pic}"); at != std::string::npos)
        body.replace(at, 10, g_pictureUrl);
    return Script{Send(HttpReply(body, "200 OK", "Content-Type: application/json\r\n"))};
}

}  // namespace

const UserInfoWorld& World() {
    return g_world;
}

void SetUserInfoReply(const std::string& body) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reply = body;
}

void SetUserInfoReset(bool reset) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reset = reset;
}

int UserInfoRequests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_requests;
}

std::string LastUserInfoRequest() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastRequest;
}

// Built once on first use, a 48×48 solid-colour image, so every call returns the same bytes that a
// downloaded head picture is compared against.
std::string HeadPicturePng() {
    static const std::string png = [] {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0.85, 0.2, 0.2);
        cairo_paint(cr);
        cairo_destroy(cr);
        std::string bytes;
        cairo_surface_write_to_png_stream(surface, AppendPng, &bytes);
        cairo_surface_destroy(surface);
        return bytes;
    }();
    return png;
}

}  // namespace lumat::test

// Order matters: certificates come before the HTTPS server, and the picture URL is built from its
// port. Then the store starts, and servers.ini names the store for Store and Service and the HTTPS
// base for Api with the test authority, all before the tests run.
int main(int argc, char** argv) {
    lumat::test::TempEnv world;
    lumat::test::g_world.root = world.root();
    lumat::test::g_world.dataFolder = world.dataFolder();
    std::filesystem::create_directories(world.dataFolder());
    lumat::test::TlsFiles tls = lumat::test::MakeTestCertificates(world.root() / "tls");
    lumat::test::ScriptServer api(lumat::test::AnswerApi, lumat::test::ScriptServer::Tls::Always,
                                  tls.serverCert, tls.serverKey);
    std::string apiBase = "https://127.0.0.1:" + std::to_string(api.port());
    lumat::test::g_pictureUrl = apiBase + lumat::test::kPicturePath;
    lumat::test::StoreServer& store = lumat::test::Store();
    store.Start();
    lumat::test::WriteServersIni(
        world.serversIni(), {{"Store", store.Base()}, {"Service", store.Base()}, {"Api", apiBase}},
        tls.caCert);
    int result = lumat::test::GuiTestMain(argc, argv);
    store.Stop();
    return result;
}
