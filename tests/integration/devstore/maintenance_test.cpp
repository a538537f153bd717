// The update and toolbox roles: version files, installers and the toolbox package.

#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <map>
#include <set>

#include "devstore_harness.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

// Password that encrypts the toolbox zip's entries. The package test first shows that an entry
// will not open without it, then sets it as the archive's default password so that later reads
// succeed.
constexpr char kPackagePassword[] = "kfw7272h4pqrs@mn";

// Returns the SHA-256 of the bytes as lowercase hex, high nibble first, so a digest byte 0x3c
// becomes "3c". The 32-byte digest gives 64 characters, which are compared exactly against the
// digest the version file announces.
std::string Sha256HexOf(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// The whole suite shares one store. It is started once with update version 2.3.4 and toolbox
// version 1.2.0, which the tests expect to read back from the version files.
class DevstoreMaintenance : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        env_ = new TempEnv;
        store_ = new DevStore(env_->root() / "state",
                              {"--update-version", "2.3.4", "--toolbox-version", "1.2.0"});
    }
    static void TearDownTestSuite() {
        // The store is deleted before the environment because its state folder lies under the
        // environment's root.
        delete store_;
        delete env_;
    }
    static TempEnv* env_;
    static DevStore* store_;
};

TempEnv* DevstoreMaintenance::env_ = nullptr;
DevStore* DevstoreMaintenance::store_ = nullptr;

// One parsed XML element, with its attributes by name and its children in document order.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<Element> children;
};

// The layout as a tree, parsed by GLib's XML parser.
Element ParseLayout(const std::string& text) {
    // The root is a nameless holder for the document element. The top of the stack is the element
    // that receives newly opened children. Only the top element's children grow, and its earlier
    // children are already closed, so the stored pointers still point at live elements.
    struct Builder {
        Element root;
        std::vector<Element*> stack{&root};
    } builder;
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar** names,
                              const gchar** values, gpointer data, GError**) {
        auto* b = static_cast<Builder*>(data);
        Element e;
        e.name = name;
        // GLib passes names and values as parallel arrays that end with a null name.
        for (size_t i = 0; names[i]; ++i) e.attributes[names[i]] = values[i];
        b->stack.back()->children.push_back(e);
        // The new element becomes the parent of every element that opens before its end tag.
        b->stack.push_back(&b->stack.back()->children.back());
    };
    parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
        static_cast<Builder*>(data)->stack.pop_back();
    };
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &builder, nullptr);
    GError* error = nullptr;
    bool ok = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()),
                                           &error) &&
              g_markup_parse_context_end_parse(context, &error);
    // A parse failure fails the calling test, but the tree built so far is still returned.
    EXPECT_TRUE(ok) << (error ? error->message : "");
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    // The document element is the root's first child. Callers search from the root, so both levels
    // are covered.
    return builder.root;
}

// Depth-first, pre-order search that collects every element with the given tag, including e
// itself.
void Collect(const Element& e, const std::string& name, std::vector<const Element*>& out) {
    if (e.name == name)
        out.push_back(&e);
    for (const auto& c : e.children) Collect(c, name, out);
}

// Returns e or its first depth-first descendant whose "name" attribute equals name, or nullptr
// when none matches.
const Element* Named(const Element& e, const std::string& name) {
    if (e.attributes.count("name") && e.attributes.at("name") == name)
        return &e;
    for (const auto& c : e.children)
        if (const Element* found = Named(c, name))
            return found;
    return nullptr;
}

// "name=value;..." as the client reads it: names without regard to case, first one wins.
std::map<std::string, std::string> Pairs(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string pair = text.substr(start, end - start);
        size_t eq = pair.find('=');
        if (eq != std::string::npos) {
            std::string key = pair.substr(0, eq);
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.emplace(key, pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

// Reads the whole entry. Returns nullopt when libzip cannot open it, as happens for an encrypted
// entry with no password set, or when a read fails partway.
std::optional<std::string> ReadEntry(zip_t* archive, const std::string& name) {
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (!file)
        return std::nullopt;
    std::string out;
    char buffer[8192];
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    zip_fclose(file);
    // zip_fread returns 0 at the normal end and a negative value on error. In that case the
    // partial text is dropped.
    if (n < 0)
        return std::nullopt;
    return out;
}

TEST_F(DevstoreMaintenance, UpdateServerAnnouncesTheVersionAndServesTheInstaller) {
    HttpReply version = Get(store_->Url("Update") + "/windows/newversion.htm");
    EXPECT_EQ(version.status, 200);
    HttpReply installer = Get(store_->Url("Update") + "/windows/LUMATSetup.exe");
    EXPECT_EQ(installer.status, 200);
    EXPECT_FALSE(installer.body.empty());
    // The declared length must match the bytes actually received.
    EXPECT_EQ(HeaderValue(installer.headers, "Content-Length"),
              std::to_string(installer.body.size()));
    // The version line, then the digest of the very installer served.
    EXPECT_EQ(version.body, "version=2.3.4\nsha256=" + Sha256HexOf(installer.body));
}

// A package given on the command line is served byte for byte as the installer, announced
// with its own digest and as a Debian package.
TEST(DevstoreUpdateInstaller, ServesTheGivenPackageWithItsDigest) {
    TempEnv env;
    // Builds a 24-byte ar-style header: 8 for "!<arch>\n", 13 for "debian-binary", then NUL, 0x01
    // and 0xff. The explicit length keeps the bytes after the NUL.
    std::string package("!<arch>\ndebian-binary\0\x01\xff", 24);
    // The truncated multiples of 7 cycle through every byte value, giving 100024 bytes that a
    // text-mode transfer would corrupt.
    for (int i = 0; i < 100000; ++i) package += static_cast<char>(i * 7);
    const std::filesystem::path file = env.root() / "lumat_9.9.9-1_amd64.deb";
    WriteFile(file, package);
    DevStore store(env.root() / "state",
                   {"--update-version", "9.9.9", "--update-installer", file.string()});

    HttpReply installer = Get(store.Url("Update") + "/windows/LUMATSetup.exe");
    EXPECT_EQ(installer.status, 200);
    // EXPECT_TRUE is used so that a mismatch prints the size rather than both 100 KB bodies.
    EXPECT_TRUE(installer.body == package) << installer.body.size() << " bytes served";
    EXPECT_EQ(installer.contentType, "application/vnd.debian.binary-package");
    HttpReply version = Get(store.Url("Update") + "/windows/newversion.htm");
    EXPECT_EQ(version.body, "version=9.9.9\nsha256=" + Sha256HexOf(package));
}

TEST_F(DevstoreMaintenance, ToolboxPackageOpensWithThePasswordAndDescribesEveryTool) {
    std::string toolbox = store_->Url("Toolbox");
    // Both channels must announce the toolbox version the suite was started with.
    for (const char* channel : {"lumat", "partner_7"}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(Get(toolbox + "/" + channel + "/version.html").body, "version=1.2.0");
    }
    HttpReply package = Get(toolbox + "/lumat/toolbox.zip");
    ASSERT_EQ(package.status, 200);
    EXPECT_EQ(HeaderValue(package.headers, "Content-Length"), std::to_string(package.body.size()));

    zip_error_t error;
    zip_error_init(&error);
    // freep is 0, so libzip never frees the reply's string. The body must therefore outlive the
    // archive until zip_close.
    zip_source_t* source =
        zip_source_buffer_create(package.body.data(), package.body.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    ASSERT_TRUE(archive);
    // A failed read before the password is set proves that the entry is encrypted.
    EXPECT_FALSE(ReadEntry(archive, "skin.xml")) << "the package must need its password";
    zip_set_default_password(archive, kPackagePassword);
    auto skin = ReadEntry(archive, "skin.xml");
    ASSERT_TRUE(skin);

    Element layout = ParseLayout(*skin);
    const Element* list = Named(layout, "list");
    ASSERT_TRUE(list);
    // The list's userdata carries the captions. A missing caption shows up as empty, because
    // operator[] inserts an empty value.
    auto captions = Pairs(list->attributes.at("userdata"));
    for (const char* caption : {"open", "get", "learn", "installing"})
        EXPECT_FALSE(captions[caption].empty()) << caption;

    std::vector<const Element*> rows;
    // Every direct child of the list counts as a row, and there must be at least three.
    for (const auto& child : list->children) rows.push_back(&child);
    ASSERT_GE(rows.size(), 3u);
    int webRows = 0;
    int programRows = 0;
    for (const Element* row : rows) {
        auto props = Pairs(row->attributes.at("userdata"));
        SCOPED_TRACE(row->attributes.at("userdata"));
        EXPECT_TRUE(Named(*row, "button"));
        const Element* progress = Named(*row, "progress");
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->attributes.at("visible"), "false");
        // A row with a url is a web row, and its link must answer 200. Every other row is a
        // program row that needs a registry key, an executable, an installer and a setup command,
        // and its installer must be served as a shell script.
        if (!props["url"].empty()) {
            ++webRows;
            EXPECT_EQ(Get(props["url"]).status, 200);
        } else {
            ++programRows;
            for (const char* key : {"regedit", "exe", "installer", "setupcommond"})
                EXPECT_FALSE(props[key].empty()) << key;
            HttpReply installer = Get(toolbox + "/download/" + props["installer"]);
            EXPECT_EQ(installer.status, 200);
            // rfind with position 0 matches only at the start, so this is a prefix check.
            EXPECT_EQ(installer.body.rfind("#!/bin/sh", 0), 0u);
        }
        std::vector<const Element*> images;
        // Each Control under the row must name a bkimage entry inside the same archive, which must
        // start with the PNG signature. The default password set above covers these reads too.
        Collect(*row, "Control", images);
        for (const Element* image : images) {
            auto png = ReadEntry(archive, image->attributes.at("bkimage"));
            ASSERT_TRUE(png) << image->attributes.at("bkimage");
            EXPECT_EQ(png->substr(0, 4), "\x89PNG");
        }
    }
    EXPECT_GT(webRows, 0);
    EXPECT_GT(programRows, 0);
    // Closing the archive also frees the buffer source created above.
    zip_close(archive);

    // An unknown tool and a channel containing an escaped space are both refused with 404.
    EXPECT_EQ(Get(toolbox + "/download/NoSuchTool.exe").status, 404);
    EXPECT_EQ(Get(toolbox + "/a%20b/version.html").status, 404);
}

TEST_F(DevstoreMaintenance, ToolInstallerInstallsALauncherAndRecordsItsFolder) {
    HttpReply installer = Get(store_->Url("Toolbox") + "/download/LumatCapture_Setup.exe");
    ASSERT_EQ(installer.status, 200);
    std::filesystem::path script = env_->root() / "LumatCapture_Setup.exe";
    WriteFile(script, installer.body);
    // The script path is quoted for the shell and /S is passed to the installer. Its output is
    // discarded and only the exit status is checked.
    std::string command = "/bin/sh '" + script.string() + "' /S > /dev/null";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::wstring path;
    // The installer must record its folder under Software\LumatCapture, value Path, in the
    // LocalMachine hive.
    ASSERT_TRUE(platform::RegGetString(platform::Hive::LocalMachine, L"Software\\LumatCapture",
                                       L"Path", path));
    std::filesystem::path launcher = std::filesystem::path(path) / "LumatCapture";
    EXPECT_TRUE(std::filesystem::exists(launcher));
    EXPECT_NE(access(launcher.c_str(), X_OK), -1);
    // The install folder must sit directly under lumat-tools in the environment's data home, which
    // keeps the install inside the temporary tree.
    EXPECT_EQ(std::filesystem::path(path).parent_path(), env_->dataHome() / "lumat-tools");
}

}  // namespace
}  // namespace lumat::test
