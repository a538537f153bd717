// The client web server role: the page set with its bridge calls, the login cookie, the
// download rules, and the template files as real Office Open XML packages.

#include <glib.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>

#include "devstore_harness.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

// Gives each call a new number: "136" followed by 20000 plus a counter in eight digits, so the
// first call returns "13600020000" and the next "13600020001". Each test thus logs in a fresh
// account on the shared store, and points and VIP state from one test do not carry into another.
// The counter is atomic, so concurrent calls still get distinct numbers.
std::string NewPhone() {
    static std::atomic<int> next{0};
    char text[16];
    std::snprintf(text, sizeof text, "136%08d", 20000 + next++);
    return text;
}

// Shares one temporary directory and one store across the suite, as the statistics fixture does,
// deleting the store before its environment.
class DevstoreWeb : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        env_ = new TempEnv;
        store_ = new DevStore(env_->root() / "state");
    }
    static void TearDownTestSuite() {
        delete store_;
        delete env_;
    }
    static std::string Store(const std::string& path) { return store_->Url("Store") + path; }

    // With post set, the call only gains an empty body. The cookie is sent as given, and an empty
    // string means logged out.
    static Json::Value Call(const std::string& path, const std::string& cookie, bool post = false) {
        HttpCall call;
        call.url = Store(path);
        call.cookie = cookie;
        if (post)
            call.body = "";
        return JsonOf(Http(call).body);
    }

    static TempEnv* env_;
    static DevStore* store_;
};

TempEnv* DevstoreWeb::env_ = nullptr;
DevStore* DevstoreWeb::store_ = nullptr;

// Every script a page loads, joined, so that a test can look for the calls it makes.
std::string PageScripts(const std::string& base, const std::string& html) {
    std::string scripts;
    // Matches only a double-quoted src written first in the tag. Each captured value is appended
    // to base, so a src of "/js/app.js" is fetched as base + "/js/app.js". Every script must
    // answer 200 with a JavaScript content type.
    std::regex src("<script src=\"([^\"]+)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), src), end; it != end; ++it) {
        HttpReply script = Get(base + (*it)[1].str());
        EXPECT_EQ(script.status, 200) << (*it)[1].str();
        EXPECT_NE(script.contentType.find("javascript"), std::string::npos);
        scripts += script.body;
    }
    return scripts;
}

TEST_F(DevstoreWeb, EveryPageAnswersWithTheClientCallsItNeeds) {
    struct Page {
        std::string path;
        std::vector<std::string> calls;
    };
    // The names are quoted as JavaScript string literals, so a call is found only where the
    // scripts pass it as a single-quoted string.
    const std::vector<std::string> store = {"'down'", "'showlogin'", "'showpay'", "'showmsg'"};
    const std::vector<Page> pages = {
        {"/", store},
        {"/?c=57", store},
        {"/ppt.html", store},
        {"/word.html", store},
        {"/excel.html", store},
        {"/contract.html", store},
        {"/list__1069__.html", store},
        {"/client/index/lists/", store},
        {"/client/user/favorites.html", {"'down'", "'showlogin'"}},
        {"/client/user/downloads.html", {"'deletedoc'", "'down'", "'showlogin'"}},
        {"/pay/index.html?user_id=&adid=&partner_id=0",
         {"'SetWindowSize'", "'OpenURL'", "'PayResult'"}},
        {"/client_pay_ly_360/index.html?user_id=&adid=&partner_id=360",
         {"'SetWindowSize'", "'OpenURL'", "'PayResult'", "Pay360LY("}},
    };
    // Each page must be Chinese-language HTML whose scripts reach the bridge through
    // window.wke.call( and contain every call listed for that page.
    for (const Page& page : pages) {
        SCOPED_TRACE(page.path);
        HttpReply reply = Get(Store(page.path));
        ASSERT_EQ(reply.status, 200);
        EXPECT_NE(reply.contentType.find("text/html"), std::string::npos);
        EXPECT_NE(reply.body.find("<html lang=\"zh-CN\">"), std::string::npos);
        std::string scripts = PageScripts(store_->Url("Store"), reply.body);
        EXPECT_NE(scripts.find("window.wke.call("), std::string::npos) << "no bridge";
        for (const auto& call : page.calls)
            EXPECT_NE(scripts.find(call), std::string::npos) << call;
    }
    // A numeric campaign id is copied into data-campaign.
    EXPECT_NE(Get(Store("/?c=57")).body.find("data-campaign=\"57\""), std::string::npos);
    // A campaign id that is not a number is dropped rather than written into the page.
    EXPECT_NE(Get(Store("/?c=%3Cscript%3E")).body.find("data-campaign=\"\""), std::string::npos);
    // Page parameters are escaped where they land.
    HttpReply pay = Get(Store("/pay/index.html?user_id=%22%3E%3Cb%3E&adid=&partner_id=0"));
    EXPECT_EQ(pay.body.find("\"><b>"), std::string::npos);
}

// The ids set spans all five categories, so an id must be unique across the whole catalogue, not
// just within its category. Each file URL must be /down/<cat>/<id>_<slug>.<ext>; for example
// ".../down/ppt/1001_business-annual-summary.pptx" yields id 1001, which must equal the record's
// id.
TEST_F(DevstoreWeb, EachCategoryListsAFewDozenTemplatesWithFilesAndThumbnails) {
    const std::pair<const char*, const char*> categories[] = {
        {"ppt", "pptx"}, {"word", "docx"}, {"excel", "xlsx"}, {"contract", "docx"}, {"ad", "pptx"}};
    std::set<int> ids;
    for (const auto& [cat, ext] : categories) {
        SCOPED_TRACE(cat);
        Json::Value list = Call(std::string("/client/api/templates?cat=") + cat, "");
        ASSERT_EQ(list["code"].asInt(), 1);
        EXPECT_GE(list["data"].size(), 24u);
        std::regex file(store_->Url("Store") + "/down/" + cat + "/([0-9]+)_[a-z0-9-]+\\." + ext);
        for (const auto& t : list["data"]) {
            std::smatch m;
            std::string url = t["file"].asString();
            ASSERT_TRUE(std::regex_match(url, m, file)) << url;
            EXPECT_EQ(std::stoi(m[1]), t["id"].asInt()) << "the document id is the name before '_'";
            EXPECT_TRUE(ids.insert(t["id"].asInt()).second) << "duplicate id";
            EXPECT_FALSE(t["title"].asString().empty());
        }
        // Only the first template's thumbnail is fetched, and it must be served as SVG.
        HttpReply thumb = Get(Store(list["data"][0]["thumb"].asString()));
        EXPECT_EQ(thumb.status, 200);
        EXPECT_EQ(thumb.contentType, "image/svg+xml");
        EXPECT_NE(thumb.body.find("<svg"), std::string::npos);
    }
    // An unknown category is answered with code 0. A keyword search across all categories finds at
    // least one template.
    EXPECT_EQ(Call("/client/api/templates?cat=videos", "")["code"].asInt(), 0);
    Json::Value found = Call("/client/api/templates?cat=all&kw=%E5%90%88%E5%90%8C", "");  // "合同"
    EXPECT_GT(found["data"].size(), 0u);
}

// rfind with position 0 tests for a prefix, so the Set-Cookie header must begin with
// "lumat_token=<token>;" and be marked HttpOnly. The me call then reports logged in with that
// cookie and logged out without it.
TEST_F(DevstoreWeb, LoginPagesSetAndClearTheCookieThePagesUse) {
    std::string token = SmsLogin(*store_, NewPhone());
    HttpReply in = Get(Store("/api/user/refreshWebLogin?X-token=" + token));
    EXPECT_EQ(in.status, 200);
    std::string setCookie = HeaderValue(in.headers, "Set-Cookie");
    EXPECT_EQ(setCookie.rfind("lumat_token=" + token + ";", 0), 0u) << setCookie;
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
    std::string cookie = "lumat_token=" + token;
    EXPECT_TRUE(Call("/client/api/me", cookie)["data"]["logged_in"].asBool());
    EXPECT_FALSE(Call("/client/api/me", "")["data"]["logged_in"].asBool());

    // A bogus token still gets 200 but is sent a cookie that expires at once. Logout sends an
    // empty token value.
    HttpReply bad = Get(Store("/api/user/refreshWebLogin?X-token=bogus"));
    EXPECT_EQ(bad.status, 200) << "the hidden view must not see a failed load";
    EXPECT_NE(HeaderValue(bad.headers, "Set-Cookie").find("Max-Age=0"), std::string::npos);

    HttpReply out = Get(Store("/api/public_api/logout"));
    EXPECT_EQ(out.status, 200);
    EXPECT_NE(HeaderValue(out.headers, "Set-Cookie").find("lumat_token=;"), std::string::npos);
}

// The ppt templates are split by their vip flag, and at least three VIP and one free template are
// needed for the steps below. Logged-out downloads are answered with -1.
TEST_F(DevstoreWeb, DownloadsNeedALoginAndForVipTemplatesVipOrPoints) {
    Json::Value all = Call("/client/api/templates?cat=ppt", "");
    std::vector<int> free;
    std::vector<int> vip;
    for (const auto& t : all["data"]) (t["vip"].asBool() ? vip : free).push_back(t["id"].asInt());
    ASSERT_GE(vip.size(), 3u);
    ASSERT_FALSE(free.empty());
    auto download = [&](int id, const std::string& cookie) {
        return Call("/client/api/download?id=" + std::to_string(id), cookie, true);
    };
    EXPECT_EQ(download(free[0], "")["code"].asInt(), -1) << "logged out asks for a login";

    std::string token = SmsLogin(*store_, NewPhone());
    std::string cookie = WebLoginCookie(*store_, token);
    auto points = [&] { return Call("/client/api/me", cookie)["data"]["points"].asInt(); };
    struct Step {
        int id;
        int code;
        int pointsAfter;
    };
    // A new account starts with 20 points, since the first free download leaves 20. The first VIP
    // download costs 10, a repeat costs nothing, and the second VIP download reaches 0. The third
    // VIP download is refused with -2 and takes nothing, while free templates stay available at 0
    // points.
    const Step steps[] = {
        {free[0], 1, 20},                   // free templates cost nothing
        {vip[0], 1, 10},                    // a VIP template costs 10 points without VIP
        {vip[0], 1, 10},                    // downloading it again costs nothing
        {vip[1], 1, 0},   {vip[2], -2, 0},  // out of points: the page asks for a membership
        {free[0], 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.id);
        Json::Value reply = download(step.id, cookie);
        EXPECT_EQ(reply["code"].asInt(), step.code) << reply.toStyledString();
        EXPECT_EQ(points(), step.pointsAfter);
        // A successful download returns a title and a URL under /down/ppt/<id>_.
        if (step.code == 1) {
            EXPECT_EQ(reply["data"]["title"].asString().empty(), false);
            EXPECT_NE(
                reply["data"]["url"].asString().find("/down/ppt/" + std::to_string(step.id) + "_"),
                std::string::npos);
        }
    }

    // Paying for a membership through the payment page's calls lifts the limit.
    int userId = Call("/client/api/me", cookie)["data"]["id"].asInt();
    // The order starts as created and becomes paid on confirm. After that the account is VIP, the
    // third VIP template downloads, and the points stay at 0.
    Json::Value order =
        Call("/pay/api/order?user_id=" + std::to_string(userId) + "&plan=vip_month&channel=web", "",
             true);
    ASSERT_EQ(order["code"].asInt(), 1);
    std::string orderNo = order["data"]["order_no"].asString();
    EXPECT_EQ(Call("/pay/api/order?order_no=" + orderNo, "")["data"]["status"].asString(),
              "created");
    EXPECT_EQ(Call("/pay/api/confirm?order_no=" + orderNo, "", true)["data"]["status"].asString(),
              "paid");
    EXPECT_TRUE(Call("/client/api/me", cookie)["data"]["vip"].asBool());
    EXPECT_EQ(download(vip[2], cookie)["code"].asInt(), 1);
    EXPECT_EQ(points(), 0);

    // The account API, used as the client does with the token in both header and body, shows the
    // VIP period and level.
    HttpCall info;
    info.url = store_->Url("Api") + "/api/user/userinfo.html";
    info.body = "X-token:" + token;
    info.headers = {"X-token:" + token};
    info.caFile = store_->caFile().string();
    Json::Value record = JsonOf(Http(info).body);
    EXPECT_FALSE(record["data"]["stop_time"].asString().empty()) << "a member has a VIP period";
    EXPECT_EQ(record["data"]["level"].asString(), "VIP会员");
}

// Reads an entry of an archive in memory; nullopt when it is absent or does not read.
std::optional<std::string> ReadEntry(zip_t* archive, const std::string& name) {
    // Reads in 64 KiB chunks. zip_fread returns 0 at the end and a negative value on error, so
    // only a loop that stopped at 0 counts as read. The file is closed on both paths before
    // returning.
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (!file)
        return std::nullopt;
    std::string out;
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    bool ok = n == 0;
    zip_fclose(file);
    if (!ok)
        return std::nullopt;
    return out;
}

// Parses XML with GLib's parser and reports each element's attributes.
bool ParseXml(const std::string& text,
              const std::function<void(const char*, const char**, const char**)>& onElement = {}) {
    // GLib takes a C function pointer, so a capture-less lambda is used and the std::function
    // travels as the user-data pointer. The const_cast is needed only because gpointer is not
    // const. An empty onElement parses without reporting anything.
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar** names,
                              const gchar** values, gpointer data, GError**) {
        auto* callback =
            static_cast<const std::function<void(const char*, const char**, const char**)>*>(data);
        if (*callback)
            (*callback)(name, names, values);
    };
    // G_MARKUP_IGNORE_QUALIFIED withholds names that contain ':', which leaves the unprefixed
    // Override and Relationship elements reported.
    GMarkupParseContext* context = g_markup_parse_context_new(
        &parser, G_MARKUP_IGNORE_QUALIFIED, const_cast<void*>(static_cast<const void*>(&onElement)),
        nullptr);
    GError* error = nullptr;
    // end_parse runs only when parse succeeded, and it catches text that ends inside an element.
    // Any GError also adds a test failure besides the false return.
    bool ok = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()),
                                           &error) &&
              g_markup_parse_context_end_parse(context, &error);
    if (error)
        ADD_FAILURE() << error->message;
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    return ok;
}

// names and values are parallel arrays ending in a null name. An absent attribute gives an empty
// string.
std::string Attribute(const char** names, const char** values, const char* wanted) {
    for (size_t i = 0; names[i]; ++i)
        if (std::string(names[i]) == wanted)
            return values[i];
    return {};
}

// An Office package is sound when every part parses, every content-type override and
// every relationship target names a part that is there.
void ExpectSoundPackage(zip_t* archive, const std::string& mainPart) {
    // An ASSERT failure here returns from this function only; the caller goes on to close the
    // archive.
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names.insert(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    ASSERT_TRUE(names.count("[Content_Types].xml"));
    ASSERT_TRUE(names.count(mainPart));
    // Only .xml and .rels entries are read and parsed; media and other parts are checked only by
    // being listed.
    for (const auto& name : names) {
        if (!name.ends_with(".xml") && !name.ends_with(".rels"))
            continue;
        SCOPED_TRACE(name);
        auto text = ReadEntry(archive, name);
        ASSERT_TRUE(text);
        // Relationship targets are relative to the source part's folder, so a _rels/ folder is cut
        // back to its parent. "word/_rels/document.xml.rels" gives "word/", and the root
        // "_rels/.rels" gives "".
        std::string folder = name.substr(0, name.rfind('/') + 1);
        if (folder.ends_with("_rels/"))
            folder = folder.substr(0, folder.size() - 6);
        EXPECT_TRUE(ParseXml(*text, [&](const char* element, const char** n, const char** v) {
            std::string el = element;
            if (name == "[Content_Types].xml" && el == "Override") {
                // PartName starts with '/', which is dropped to match entry names:
                // "/word/document.xml" becomes "word/document.xml".
                std::string part = Attribute(n, v, "PartName").substr(1);
                EXPECT_TRUE(names.count(part)) << "content type for a missing part " << part;
            }
            if (name.ends_with(".rels") && el == "Relationship") {
                std::string target = Attribute(n, v, "Target");
                std::string resolved = folder + target;
                // Resolve "dir/../" steps.
                for (size_t up; (up = resolved.find("/../")) != std::string::npos;) {
                    // Removes each "dir/../" pair. "ppt/slides/../media/a.png" finds "/../" at
                    // index 10 and the previous '/' at 3, erases indices 4 to 13, and leaves
                    // "ppt/media/a.png". With no earlier '/', erasing starts at index 0, so
                    // "a/../b" becomes "b".
                    size_t start = resolved.rfind('/', up - 1);
                    resolved.erase(start == std::string::npos ? 0 : start + 1,
                                   up + 4 - (start == std::string::npos ? 0 : start + 1));
                }
                EXPECT_TRUE(names.count(resolved)) << "relationship to a missing part " << resolved;
            }
        }));
    }
}

TEST_F(DevstoreWeb, TemplateFilesAreSoundOfficePackagesUnderTheirOwnNameOnly) {
    // One template per category, given by id and by the main part its package must hold.
    const std::pair<int, const char*> samples[] = {{1001, "ppt/presentation.xml"},
                                                   {2001, "word/document.xml"},
                                                   {3001, "xl/workbook.xml"},
                                                   {4001, "word/document.xml"},
                                                   {5001, "ppt/presentation.xml"}};
    Json::Value all = Call("/client/api/templates?cat=all", "");
    for (const auto& [id, mainPart] : samples) {
        SCOPED_TRACE(id);
        std::string url;
        for (const auto& t : all["data"])
            if (t["id"].asInt() == id)
                url = t["file"].asString();
        ASSERT_FALSE(url.empty());
        HttpReply reply = Get(url);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(HeaderValue(reply.headers, "Content-Length"), std::to_string(reply.body.size()));
        EXPECT_NE(reply.contentType.find("openxmlformats-officedocument"), std::string::npos);
        zip_error_t error;
        zip_error_init(&error);
        // With freep set to 0, libzip does not free reply.body. The archive is closed while reply
        // is still in scope.
        zip_source_t* source =
            zip_source_buffer_create(reply.body.data(), reply.body.size(), 0, &error);
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        ASSERT_TRUE(archive) << zip_error_strerror(&error);
        ExpectSoundPackage(archive, mainPart);
        zip_close(archive);

        // Keeps the id and extension but changes the slug. The slug pattern has no underscore, so
        // rfind('_') finds the separator after the id.
        std::string wrongName =
            url.substr(0, url.rfind('_')) + "_another-name" + url.substr(url.rfind('.'));
        EXPECT_EQ(Get(wrongName).status, 404);
    }
    // A correct name under another category's folder, or with a leading zero on the id, is also
    // not found.
    EXPECT_EQ(Get(Store("/down/word/1001_business-annual-summary.pptx")).status, 404)
        << "wrong folder";
    EXPECT_EQ(Get(Store("/down/ppt/01001_business-annual-summary.pptx")).status, 404);
}

TEST_F(DevstoreWeb, ACancelledLargeDownloadLeavesTheStoreServing) {
    Json::Value ppt = Call("/client/api/templates?cat=ppt", "");
    std::string url;
    for (const auto& t : ppt["data"])
        if (t["size_mb"].asInt() >= 100)
            url = t["file"].asString();
    ASSERT_FALSE(url.empty()) << "the catalogue has a large template";
    // The client stops after 2 MiB (2u << 20 = 2,097,152 bytes), well short of the declared length
    // of over 100 MiB (104,857,600 bytes). A non-zero curl code shows the stop came from the
    // client, and the next page request must still be answered.
    HttpCall call;
    call.url = url;
    call.abortAfterBytes = 2u << 20;
    HttpReply aborted = Http(call);
    EXPECT_NE(aborted.curlCode, 0) << "the transfer was stopped by the client";
    EXPECT_EQ(aborted.status, 200);
    EXPECT_GT(std::stoull(HeaderValue(aborted.headers, "Content-Length")), 100ull << 20);
    EXPECT_EQ(Get(Store("/ppt.html")).status, 200);
}

TEST(DevstoreLargeFile, StreamsAWholeValidPackageOfHundredsOfMegabytes) {
    TempEnv env;
    // Runs its own store with extra options, leaving the shared fixture's store untouched.
    DevStore store(env.root() / "state", {"--large-file-rate", "0", "--quiet"});
    Json::Value word = JsonOf(Get(store.Url("Store") + "/client/api/templates?cat=word").body);
    std::string url;
    for (const auto& t : word["data"])
        if (t["size_mb"].asInt() >= 100)
            url = t["file"].asString();
    ASSERT_FALSE(url.empty());
    // The body is written to a file rather than kept in memory, and its size on disk must equal
    // the Content-Length header.
    HttpCall call;
    call.url = url;
    call.saveTo = env.root() / "large.docx";
    HttpReply reply = Http(call);
    ASSERT_EQ(reply.curlCode, 0);
    uint64_t size = std::filesystem::file_size(call.saveTo);
    EXPECT_EQ(std::to_string(size), HeaderValue(reply.headers, "Content-Length"));
    EXPECT_GE(size, 100ull << 20);

    int error = 0;
    zip_t* archive = zip_open(call.saveTo.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_TRUE(archive) << error;
    ExpectSoundPackage(archive, "word/document.xml");
    // Reading the media to its end makes libzip check its CRC.
    zip_file_t* media = zip_fopen(archive, "word/media/media1.bin", 0);
    ASSERT_TRUE(media);
    std::vector<char> buffer(1 << 20);
    zip_int64_t n;
    uint64_t total = 0;
    // The loop ends at 0 on a clean end and below 0 on an error such as a CRC mismatch, so the
    // check on n decides the result.
    while ((n = zip_fread(media, buffer.data(), buffer.size())) > 0)
        total += static_cast<uint64_t>(n);
    EXPECT_EQ(n, 0) << zip_error_strerror(zip_file_get_error(media));
    EXPECT_GE(total, 100ull << 20);
    zip_fclose(media);
    zip_close(archive);
}

}  // namespace
}  // namespace lumat::test
