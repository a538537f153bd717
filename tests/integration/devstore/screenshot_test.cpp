// Screenshots of the store's pages as WebKitGTK renders them, written to the build's
// screenshots folder for review: the PPT page, the downloads page and the payment page.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>

#include "devstore_harness.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

struct Shot {
    std::string name;
    std::vector<std::string> urls;  // loaded in order; the last one is captured
    int width;
    int height;
};

// Renders the shot with the snapshot tool and checks the picture holds a drawn page.
void TakeAndCheck(const Shot& shot) {
    std::filesystem::create_directories(LUMAT_SCREENSHOT_DIR);
    std::filesystem::path out = std::filesystem::path(LUMAT_SCREENSHOT_DIR) / shot.name;
    std::filesystem::remove(out);
    std::string command = "'" + BuildPath("lumat-devstore-snap").string() + "' --client --size " +
                          std::to_string(shot.width) + "x" + std::to_string(shot.height);
    for (const auto& url : shot.urls) command += " '" + url + "'";
    command += " '" + out.string() + "' 2>/dev/null";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(out.c_str(), &error);
    ASSERT_TRUE(picture) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(picture), shot.width);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), shot.height);
    // A blank or half-drawn page has few colours; a store page with thumbnails has many.
    std::set<uint32_t> colours;
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    int stride = gdk_pixbuf_get_rowstride(picture);
    int channels = gdk_pixbuf_get_n_channels(picture);
    for (int y = 0; y < shot.height; y += 3)
        for (int x = 0; x < shot.width; x += 3) {
            const guchar* p = pixels + y * stride + x * channels;
            colours.insert((p[0] << 16) | (p[1] << 8) | p[2]);
        }
    EXPECT_GT(colours.size(), 200u) << shot.name << " looks empty";
    g_object_unref(picture);
}

class DevstoreScreenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (make check runs it under Xvfb)";
    }
};

TEST_F(DevstoreScreenshots, PptDownloadsAndPaymentPagesRender) {
    TempEnv env;
    DevStore store(env.root() / "state", {"--quiet"});
    std::string token = SmsLogin(store, "13800138000");
    std::string cookie = WebLoginCookie(store, token);
    for (int id : {1002, 2001, 3005, 4001, 5003}) {
        HttpCall call;
        call.url = store.Url("Store") + "/client/api/download?id=" + std::to_string(id);
        call.cookie = cookie;
        call.body = "";
        Http(call);
    }
    HttpCall me;
    me.url = store.Url("Store") + "/client/api/me";
    me.cookie = cookie;
    std::string userId = std::to_string(JsonOf(Http(me).body)["data"]["id"].asInt());
    std::string store_ = store.Url("Store");
    std::string login = store_ + "/api/user/refreshWebLogin?X-token=" + token;

    TakeAndCheck({"store-ppt.png", {login, store_ + "/ppt.html"}, 1280, 800});
    TakeAndCheck(
        {"store-downloads.png", {login, store_ + "/client/user/downloads.html"}, 1280, 800});
    TakeAndCheck({"store-pay.png",
                  {store_ + "/pay/index.html?user_id=" + userId + "&adid=&partner_id=0"},
                  1058,
                  662});
}

}  // namespace
}  // namespace lumat::test
