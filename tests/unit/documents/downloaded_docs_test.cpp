#include "documents/downloaded_docs.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace lumat::documents {
namespace {

class DownloadRecordTest : public ::testing::Test {
  protected:
    std::filesystem::path data() const { return env_.dataFolder(); }
    std::string RecordText() const { return test::ReadFile(DownloadRecordFile(data())); }

    test::TempEnv env_;
};

TEST_F(DownloadRecordTest, RecordsLiveInTheTemplateFolderPerUser) {
    EXPECT_EQ(DownloadRecordFile(data()), data() / "LM_template" / "downloaded.ini");
    RecordDownload(L"5501", L"123", "/home/u/Annual report.pptx", data());
    RecordDownload(L"5502", L"123", "/home/v/other.pptx", data());
    EXPECT_EQ(LookupDownload(L"5501", L"123", data()), "/home/u/Annual report.pptx");
    EXPECT_EQ(LookupDownload(L"5502", L"123", data()), "/home/v/other.pptx");
    EXPECT_EQ(LookupDownload(L"5501", L"124", data()), "");
    EXPECT_EQ(LookupDownload(L"9999", L"123", data()), "");
    EXPECT_EQ(RecordText(),
              "[5501]\n123=/home/u/Annual report.pptx\n\n"
              "[5502]\n123=/home/v/other.pptx\n");
}

TEST_F(DownloadRecordTest, NoUserRecordYetUsesTheSectionWithTheEmptyName) {
    RecordDownload(L"", L"55", "/tmp/x.pptx", data());
    EXPECT_EQ(LookupDownload(L"", L"55", data()), "/tmp/x.pptx");
    EXPECT_EQ(LookupDownload(L"5501", L"55", data()), "");
    EXPECT_NE(RecordText().find("[]"), std::string::npos);
}

TEST_F(DownloadRecordTest, PathWithChineseCharactersRoundTripsAndNamesTheFile) {
    auto folder = env_.root() / "文档" / "模板";
    auto file = folder / "年度报告_😀.pptx";  // even outside CP936
    test::WriteFile(file, "pptx bytes");
    RecordDownload(L"5501", L"123", file, data());
    auto found = LookupDownload(L"5501", L"123", data());
    EXPECT_EQ(found, file);
    EXPECT_TRUE(std::filesystem::exists(found));
    EXPECT_EQ(test::ReadFile(found), "pptx bytes");
}

TEST_F(DownloadRecordTest, ALaterDownloadOverwritesAndForgetRemovesOnlyThatEntry) {
    RecordDownload(L"5501", L"123", "/a/first.pptx", data());
    RecordDownload(L"5501", L"124", "/a/keep.docx", data());
    RecordDownload(L"5501", L"123", "/b/second.pptx", data());
    EXPECT_EQ(LookupDownload(L"5501", L"123", data()), "/b/second.pptx");
    EXPECT_EQ(RecordText(), "[5501]\n123=/b/second.pptx\n124=/a/keep.docx\n");

    ForgetDownload(L"5501", L"123", data());
    EXPECT_EQ(LookupDownload(L"5501", L"123", data()), "");
    EXPECT_EQ(LookupDownload(L"5501", L"124", data()), "/a/keep.docx");
    ForgetDownload(L"5501", L"999", data());  // nothing to forget: no harm
    ForgetDownload(L"7777", L"124", data());
    EXPECT_EQ(LookupDownload(L"5501", L"124", data()), "/a/keep.docx");
}

TEST_F(DownloadRecordTest, MissingFileAndOverlongPathsReadAsNoRecord) {
    EXPECT_EQ(LookupDownload(L"5501", L"1", data()), "");  // no record file at all
    std::string fits = "/" + std::string(kMaxRecordedPathChars - 1, 'a');
    std::string tooLong = fits + "b";
    RecordDownload(L"5501", L"1", fits, data());
    RecordDownload(L"5501", L"2", tooLong, data());
    EXPECT_EQ(LookupDownload(L"5501", L"1", data()), fits);
    // Cut to 259 characters it would name another file, which "deletedoc" would remove.
    EXPECT_EQ(LookupDownload(L"5501", L"2", data()), "");
}

}  // namespace
}  // namespace lumat::documents
