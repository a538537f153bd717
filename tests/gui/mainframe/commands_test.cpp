// The rules of the template download's Save As dialog, of the name it answers with, of the
// feedback address and of opening a saved document, without a window.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mainframe/main_frame_commands.h"
#include "uilib/ui_file_dialog.h"

namespace lumat::mainframe {
namespace {

// Only the exact lowercase pptx, xlsx and docx get a typed entry; anything else, including "PPTX",
// "tar.pptx" and the empty string, gets "ALL Files(*.*)". Every pattern ends with a semicolon.
TEST(SaveAsRules, TheTypeListFollowsTheExtensionExactly) {
    struct Case {
        const char* extension;
        const wchar_t* name;
        const wchar_t* pattern;
    };
    for (Case c : {
             Case{"pptx", L"PPT文档(*.pptx)", L"*.pptx;"},
             Case{"xlsx", L"EXCEL文档(*.xlsx)", L"*.xlsx;"},
             Case{"docx", L"WORD文档(*.docx)", L"*.docx;"},
             Case{"readme", L"ALL Files(*.*)", L"*.*;"},
             // The extension is everything after the first dot, and is compared as written.
             Case{"tar.pptx", L"ALL Files(*.*)", L"*.*;"},
             Case{"PPTX", L"ALL Files(*.*)", L"*.*;"},
             Case{"", L"ALL Files(*.*)", L"*.*;"},
         }) {
        SCOPED_TRACE(c.extension);
        SaveAsFilter filter = SaveAsFilterFor(c.extension);
        EXPECT_EQ(filter.name, c.name);
        EXPECT_EQ(filter.pattern, c.pattern);
    }
}

// 300 characters become 259, exactly 259 stay as they are, and the empty title stays empty.
TEST(SaveAsRules, TheNameFieldStartsWithTheTitleCutTo259Characters) {
    EXPECT_EQ(SaveAsFileName(L"年终总结"), L"年终总结");
    std::wstring longTitle(300, L'模');
    EXPECT_EQ(SaveAsFileName(longTitle), std::wstring(259, L'模'));
    EXPECT_EQ(SaveAsFileName(std::wstring(259, L'a')), std::wstring(259, L'a'));
    EXPECT_EQ(SaveAsFileName(L""), L"");
}

TEST(SaveAsRules, TheFeedbackPageIsOnTheFeedbackSite) {
    // The path and query are appended to the base given.
    EXPECT_EQ(FeedbackUrl(L"http://127.0.0.1:8123"),
              L"http://127.0.0.1:8123/msg/?a=0&t=0&appid=2002");
}

// The pattern list is split at semicolons with spaces dropped and empty parts skipped; "*.*"
// becomes "*", and ";;" gives no globs.
TEST(FileDialogRules, WindowsPatternsBecomeGlobs) {
    using Globs = std::vector<std::string>;
    EXPECT_EQ(DuiLib::FileDialogGlobs(L"*.pptx;"), Globs{"*.pptx"});
    EXPECT_EQ(DuiLib::FileDialogGlobs(L"*.*;"), Globs{"*"});
    EXPECT_EQ(DuiLib::FileDialogGlobs(L"*.doc; *.docx"), (Globs{"*.doc", "*.docx"}));
    EXPECT_EQ(DuiLib::FileDialogGlobs(L";;"), Globs{});
}

// The extension is added unless the last name already ends in it, compared without regard to case
// (report.PPTX stays). With anyName, any extension of the user's own stays. A name that is only a
// leading-dot part, or ends in a dot, counts as having none, and dots in folder names never count.
// An empty extension adds nothing.
TEST(FileDialogRules, TheDefaultExtensionIsAddedToANameWithoutIt) {
    struct Case {
        const char* chosen;
        const char* extension;
        bool anyName;
        const char* saved;
    };
    for (Case c : {
             Case{"/d/年终总结", "pptx", false, "/d/年终总结.pptx"},
             Case{"/d/report.pptx", "pptx", false, "/d/report.pptx"},
             Case{"/d/report.PPTX", "pptx", false, "/d/report.PPTX"},
             // A dot in a title is no extension of the type the list asks for.
             Case{"/d/2024.总结", "pptx", false, "/d/2024.总结.pptx"},
             Case{"/d/report.txt", "pptx", false, "/d/report.txt.pptx"},
             Case{"/d/.pptx", "pptx", false, "/d/.pptx.pptx"},
             Case{"/d.x/name", "pptx", false, "/d.x/name.pptx"},
             // Where the list takes any name, the user's own extension stays.
             Case{"/d/readme", "readme", true, "/d/readme.readme"},
             Case{"/d/notes.txt", "readme", true, "/d/notes.txt"},
             Case{"/d/.hidden", "readme", true, "/d/.hidden.readme"},
             Case{"/d/trailing.", "readme", true, "/d/trailing..readme"},
             Case{"/d/name", "", false, "/d/name"},
         }) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(DuiLib::WithDefaultExtension(c.chosen, c.extension, c.anyName), c.saved);
    }
}

// The openers of a document, scripted: which ones were tried, and what went to the log.
struct ScriptedOpeners {
    // When false, the desktop handler fails and sets its error text, which the logged line must
    // carry.
    bool handlerTakes = false;
    bool xdgStarts = false;
    // The exit code passed to onExit, which is called at once, inside xdgOpen, whenever xdgStarts
    // is true.
    int xdgExit = 0;
    std::vector<std::string> tried;
    std::vector<std::wstring> logged;

    // The openers capture this, so the ScriptedOpeners must outlive the OpenDocument call that
    // uses them.
    DocumentOpeners Openers() {
        DocumentOpeners openers;
        openers.desktopHandler = [this](const std::string& path, std::string& error) {
            tried.push_back("gio " + path);
            if (!handlerTakes)
                error = "No application is registered as handling this file";
            return handlerTakes;
        };
        openers.xdgOpen = [this](const std::string& path, std::function<void(int)> onExit) {
            tried.push_back("xdg-open " + path);
            if (xdgStarts)
                onExit(xdgExit);
            return xdgStarts;
        };
        openers.log = [this](const std::wstring& line) { logged.push_back(line); };
        return openers;
    }
};

// The desktop handler is always tried first and xdg-open only after it fails. Exit 0 logs nothing;
// exit 3 or a failure to start logs one line carrying the handler's error text.
TEST(OpenDocumentRules, TheDesktopHandlerFirstThenXdgOpenAndOnlyAFailureIsLogged) {
    struct Case {
        const char* what;
        bool handlerTakes;
        bool xdgStarts;
        int xdgExit;
        std::vector<std::string> tried;
        bool logged;
    };
    const std::string path = "/home/u/文档/55_x.pptx";
    for (const Case& c : {
             Case{"handler opens it", true, false, 0, {"gio " + path}, false},
             Case{"xdg-open opens it", false, true, 0, {"gio " + path, "xdg-open " + path}, false},
             Case{"xdg-open finds nothing",
                  false,
                  true,
                  3,
                  {"gio " + path, "xdg-open " + path},
                  true},
             Case{"xdg-open missing", false, false, 0, {"gio " + path, "xdg-open " + path}, true},
         }) {
        SCOPED_TRACE(c.what);
        ScriptedOpeners script;
        script.handlerTakes = c.handlerTakes;
        script.xdgStarts = c.xdgStarts;
        script.xdgExit = c.xdgExit;
        OpenDocument(path, script.Openers());
        EXPECT_EQ(script.tried, c.tried);
        ASSERT_EQ(script.logged.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            // The line names the document and why the desktop could not open it.
            EXPECT_NE(script.logged[0].find(L"/home/u/文档/55_x.pptx"), std::wstring::npos);
            EXPECT_NE(script.logged[0].find(L"No application is registered"), std::wstring::npos);
        }
    }
}

// An empty path reaches neither opener but still logs one line.
TEST(OpenDocumentRules, NoPathTriesNothingAndIsLogged) {
    ScriptedOpeners script;
    OpenDocument("", script.Openers());
    EXPECT_TRUE(script.tried.empty());
    EXPECT_EQ(script.logged.size(), 1u);
}

}  // namespace
}  // namespace lumat::mainframe
