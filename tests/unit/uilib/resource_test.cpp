// The resource archive against real ZIP files written by Info-ZIP with traditional PKWARE
// encryption, as the build packs the skin.

#include "uilib/ui_resource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_env.h"
#include "uilib/ui_manager.h"

namespace DuiLib {
namespace {

namespace fs = std::filesystem;
using lumat::test::ReadFile;
using lumat::test::TempEnv;
using lumat::test::WriteFile;

constexpr char kPassword[] = "kfw7272h4pqrs@mn";

// Packs the files under root into root/out.zip with the password (empty: no encryption).
std::string Pack(const fs::path& root, const std::string& password) {
    std::string cmd = "cd '" + root.string() + "' && zip -q -X -r " +
                      (password.empty() ? std::string() : "-P '" + password + "' ") +
                      "out.zip skin default >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadFile(root / "out.zip");
}

class ResourceArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(env.root() / "skin" / "Form_Main.xml", "<Window/>");
        WriteFile(env.root() / "skin" / "images" / "Logo.png", std::string(3000, 'x'));
        WriteFile(env.root() / "default" / "icon" / "network_err.png", "picture");
    }
    TempEnv env;
};

TEST_F(ResourceArchive, ReadsEncryptedEntriesWithThePassword) {
    std::string zip = Pack(env.root(), kPassword);
    auto archive = CResourceArchive::FromZip(zip.data(), zip.size(), kPassword);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->IsZip());
    EXPECT_EQ(archive->Read("skin/Form_Main.xml"), "<Window/>");
    // Names match without regard to case, as the skin was written for such a system.
    EXPECT_EQ(archive->Read("skin/images/logo.png")->size(), 3000u);
    // ".." never leaves the archive and is resolved inside it.
    EXPECT_EQ(archive->Read("skin/../default/icon/network_err.png"), "picture");
    EXPECT_FALSE(archive->Read("skin/missing.xml"));
    EXPECT_TRUE(archive->Exists("default/icon/network_err.png"));
}

TEST_F(ResourceArchive, AWrongPasswordReadsNothing) {
    std::string zip = Pack(env.root(), kPassword);
    auto archive = CResourceArchive::FromZip(zip.data(), zip.size(), "not-the-password");
    ASSERT_TRUE(archive);
    EXPECT_FALSE(archive->Read("skin/Form_Main.xml"));
    EXPECT_FALSE(archive->Read("skin/images/Logo.png"));
}

TEST_F(ResourceArchive, BytesThatAreNoZipAreRefused) {
    std::string junk = "PK\x03\x04 but not really an archive";
    EXPECT_FALSE(CResourceArchive::FromZip(junk.data(), junk.size(), kPassword));
    EXPECT_FALSE(CResourceArchive::FromZip(nullptr, 0, kPassword));
    EXPECT_FALSE(CPaintManagerUI::SetResourceZip(junk.data(), junk.size(), L"x"));
}

TEST_F(ResourceArchive, TheArchiveIsACopyOfTheBytes) {
    std::string zip = Pack(env.root(), "");
    auto archive = CResourceArchive::FromZip(zip.data(), zip.size(), "");
    std::fill(zip.begin(), zip.end(), '\0');
    EXPECT_EQ(archive->Read("skin/Form_Main.xml"), "<Window/>");
}

TEST_F(ResourceArchive, AFolderServesTheSameNames) {
    auto folder = CResourceArchive::FromFolder(env.root());
    EXPECT_FALSE(folder->IsZip());
    EXPECT_EQ(folder->Read("skin/Form_Main.xml"), "<Window/>");
    EXPECT_EQ(folder->Read("../../skin/Form_Main.xml"), "<Window/>");
    EXPECT_FALSE(folder->Read("skin/none"));
}

TEST_F(ResourceArchive, TheCurrentArchiveIsSwappableAndBuiltLayoutsKeepTheirs) {
    std::string zip = Pack(env.root(), kPassword);
    ASSERT_TRUE(CPaintManagerUI::SetResourceZip(zip.data(), zip.size(), L"kfw7272h4pqrs@mn"));
    ResourceHandle skin = CPaintManagerUI::GetResourceZip();
    ASSERT_TRUE(skin);
    // The layout folder <exe>/skin/ is "skin/" inside the archive.
    CPaintManagerUI::SetResourcePath((CPaintManagerUI::GetInstancePath() + L"skin/").c_str());
    EXPECT_EQ(CPaintManagerUI::ReadCurrentResource(L"Form_Main.xml"), "<Window/>");
    EXPECT_EQ(CPaintManagerUI::ReadCurrentResource(L"../default/icon/network_err.png"), "picture");

    CPaintManagerUI pm;
    pm.CaptureResources();

    // Another package, whose files sit at its root, becomes current.
    fs::path other = env.root() / "pkg";
    WriteFile(other / "skin.xml", "<List/>");
    std::string cmd =
        "cd '" + other.string() + "' && zip -q -X -P '" + kPassword + "' p.zip skin.xml";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string pkg = ReadFile(other / "p.zip");
    ASSERT_TRUE(CPaintManagerUI::SetResourceZip(pkg.data(), pkg.size(), L"kfw7272h4pqrs@mn"));
    EXPECT_EQ(CPaintManagerUI::ReadCurrentResource(L"skin.xml"), "<List/>");
    // The window built earlier still reads the skin.
    EXPECT_EQ(pm.ReadResource(L"Form_Main.xml"), "<Window/>");
    // And the saved archive comes back.
    CPaintManagerUI::SetResourceZip(skin);
    EXPECT_EQ(CPaintManagerUI::ReadCurrentResource(L"Form_Main.xml"), "<Window/>");
    CPaintManagerUI::SetResourceZip(ResourceHandle());
}

}  // namespace
}  // namespace DuiLib
