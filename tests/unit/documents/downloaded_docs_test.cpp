/*
 * Tests the per-user record of downloaded documents, an INI-style file under the data folder.
 * RecordDownload stores a path under a user section and a document key. LookupDownload reads it
 * back, or an empty path when the entry is missing or unusable. ForgetDownload removes one key.
 * The tests check the file's exact text, exact round trips of paths that INI parsing or trimming
 * would otherwise change, the escaped form with its length limit, and that user and document ids
 * never collide or spill into other sections.
 */
#include "documents/downloaded_docs.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "support/temp_env.h"

namespace lumat::documents {
namespace {

class DownloadRecordTest : public ::testing::Test {
  protected:
    // Each test gets its own TempEnv, so the record file starts out absent.
    std::filesystem::path data() const { return env_.dataFolder(); }
    std::string RecordText() const { return test::ReadFile(DownloadRecordFile(data())); }

    test::TempEnv env_;
};

TEST_F(DownloadRecordTest, RecordsLiveInTheTemplateFolderPerUser) {
    EXPECT_EQ(DownloadRecordFile(data()), data() / "LM_template" / "downloaded.ini");
    // Two users get separate sections with a blank line between them; a missing key and a missing
    // section both read as an empty path.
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
    // An empty user id gets its own section named "[]", apart from every real user.
    RecordDownload(L"", L"55", "/tmp/x.pptx", data());
    EXPECT_EQ(LookupDownload(L"", L"55", data()), "/tmp/x.pptx");
    EXPECT_EQ(LookupDownload(L"5501", L"55", data()), "");
    EXPECT_NE(RecordText().find("[]"), std::string::npos);
}

TEST_F(DownloadRecordTest, PathWithChineseCharactersRoundTripsAndNamesTheFile) {
    auto folder = env_.root() / "文档" / "模板";
    auto file = folder / "年度报告_😀.pptx";  // even outside CP936
    test::WriteFile(file, "pptx bytes");
    // The non-ASCII path must come back as the same path and still open the real file.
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
    // Overwriting key 123 keeps it in its first place, ahead of 124.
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
    // fits has exactly kMaxRecordedPathChars characters, "/" plus the rest; tooLong has one more
    // and is not stored in a usable form, so it reads back empty rather than cut.
    std::string fits = "/" + std::string(kMaxRecordedPathChars - 1, 'a');
    std::string tooLong = fits + "b";
    RecordDownload(L"5501", L"1", fits, data());
    RecordDownload(L"5501", L"2", tooLong, data());
    EXPECT_EQ(LookupDownload(L"5501", L"1", data()), fits);
    // Cut to 259 characters it would name another file, which "deletedoc" would remove.
    EXPECT_EQ(LookupDownload(L"5501", L"2", data()), "");
}

TEST_F(DownloadRecordTest, EveryPathReadsBackExactlyAndCannotChangeOtherEntries) {
    // Each path holds something INI reading would change or misparse: outer blanks, '=', brackets,
    // ';', quotes, a tab, CR, a newline that opens a section, '%' forms that look escaped, bytes
    // that are not UTF-8, or a relative path.
    const std::string paths[] = {
        "/home/u/Annual report.pptx",
        "/a/trailing blank.pptx ",
        " /a/leading blank.pptx",
        "/a/b=c.pptx",
        "/a/[5502].pptx",
        "/a/]x[;y.pptx",
        ";/a/comment.pptx",
        "[5502]",
        "/a/\"quoted\".pptx",
        "\"/a/wrapped.pptx\"",
        "'/a/wrapped.pptx'",
        "/a/tab\t.pptx",
        "/a/cr.pptx\r",
        "/a/x.pptx\n[5502]\n2=/etc/passwd",
        "/文档/年度报告 😀.pptx",
        "/a/100%25 %41.pptx",
        "%41.pptx",
        "%",
        "/a/\xff\xfe-not-utf8.pptx",
        "relative/x.pptx",
    };
    // An entry in another section, checked at the end to show the other writes left it alone.
    RecordDownload(L"5502", L"2", "/b/own.pptx", data());
    std::wstring id = L"100";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        RecordDownload(L"5501", id, path, data());
        EXPECT_EQ(LookupDownload(L"5501", id, data()).string(), path);
        // Ids run 100, 101 and so on, so the newline path, fourteenth in the list, gets id 113.
        id = std::to_wstring(std::stoi(id) + 1);
    }
    // Every entry still reads back as written, and nothing reached other keys or sections.
    id = L"100";
    for (const std::string& path : paths) {
        EXPECT_EQ(LookupDownload(L"5501", id, data()).string(), path);
        id = std::to_wstring(std::stoi(id) + 1);
    }
    // The injected text tried to set key 2 in section 5502; it must still hold its own path, and
    // 5501 must have gained no key 2.
    EXPECT_EQ(LookupDownload(L"5502", L"2", data()), "/b/own.pptx");
    EXPECT_EQ(LookupDownload(L"5501", L"2", data()), "");
    ForgetDownload(L"5501", L"113", data());  // the one with the injected lines
    EXPECT_EQ(LookupDownload(L"5501", L"113", data()), "");
    EXPECT_EQ(LookupDownload(L"5502", L"2", data()), "/b/own.pptx");
}

TEST_F(DownloadRecordTest, PlainPathsStayAsTheyWereWrittenAndOlderEntriesStayReadable) {
    // What the client has always written reads back unchanged.
    test::WriteFile(DownloadRecordFile(data()),
                    "[5501]\n123=/home/u/Annual report.pptx\n124=/a/b=c [x];d.pptx\n"
                    "125 = /a/blanks around.pptx \n");
    EXPECT_EQ(LookupDownload(L"5501", L"123", data()), "/home/u/Annual report.pptx");
    EXPECT_EQ(LookupDownload(L"5501", L"124", data()), "/a/b=c [x];d.pptx");
    EXPECT_EQ(LookupDownload(L"5501", L"125", data()), "/a/blanks around.pptx");

    // A path the reader would change is written in the escaped form.
    RecordDownload(L"5501", L"126", "/a/end ", data());
    EXPECT_NE(RecordText().find("\n126=%/a/end%20\n"), std::string::npos) << RecordText();
    // A damaged escaped value is no record rather than another file.
    test::WriteFile(DownloadRecordFile(data()), "[5501]\n1=%/a/%G1.pptx\n2=%/a/%4\n3=%\n");
    EXPECT_EQ(LookupDownload(L"5501", L"1", data()), "");
    EXPECT_EQ(LookupDownload(L"5501", L"2", data()), "");
    EXPECT_EQ(LookupDownload(L"5501", L"3", data()), "");
    // The length limit counts the path, not its escaped form.
    std::string spaced = "/" + std::string(kMaxRecordedPathChars - 1, ' ');
    RecordDownload(L"5501", L"4", spaced, data());
    EXPECT_EQ(LookupDownload(L"5501", L"4", data()), spaced);
    RecordDownload(L"5501", L"5", spaced + " ", data());
    EXPECT_EQ(LookupDownload(L"5501", L"5", data()), "");
}

TEST_F(DownloadRecordTest, EveryIdNamesItsOwnEntry) {
    // Ids that differ only in case, hold INI syntax, blanks, a newline or '%' forms, or are empty,
    // must each name a separate entry.
    const std::wstring documents[] = {
        L"123",  L"tpl_1234", L"plain.pptx", L"Tpl_1234", L"TPL_1234", L"a=b",  L"=",
        L"[x]",  L"]",        L" 12",        L"12 ",      L";c",       L"中文", L"",
        L"a\nb", L"a\"b\"",   L"%",          L"%31",      L"1",
    };
    const std::wstring users[] = {L"", L"5501", L"-3", L"]x[", L"5501]\n[5502", L"USER"};
    for (const std::wstring& user : users)
        for (size_t i = 0; i < std::size(documents); ++i)
            RecordDownload(user, documents[i], "/d/" + std::to_string(i), data());
    for (const std::wstring& user : users) {
        for (size_t i = 0; i < std::size(documents); ++i) {
            SCOPED_TRACE(platform::WideToUtf8(user) + " / " + platform::WideToUtf8(documents[i]));
            EXPECT_EQ(LookupDownload(user, documents[i], data()), "/d/" + std::to_string(i));
        }
    }
    EXPECT_EQ(LookupDownload(L"5502", L"123", data()), "");
    // User ids are case-sensitive too: "user" finds nothing stored under "USER".
    EXPECT_EQ(LookupDownload(L"user", L"123", data()), "");
    // Forgetting one id leaves the ids that differ from it only in case.
    ForgetDownload(L"5501", L"Tpl_1234", data());
    EXPECT_EQ(LookupDownload(L"5501", L"Tpl_1234", data()), "");
    EXPECT_EQ(LookupDownload(L"5501", L"tpl_1234", data()), "/d/1");
    EXPECT_EQ(LookupDownload(L"5501", L"TPL_1234", data()), "/d/4");
    // The plain ids the store uses keep their plain form in the file.
    EXPECT_NE(RecordText().find("\n[5501]\n123=/d/0\ntpl_1234=/d/1\nplain.pptx=/d/2\n"),
              std::string::npos)
        << RecordText();
}

}  // namespace
}  // namespace lumat::documents
