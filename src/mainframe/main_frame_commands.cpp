/*
 * Maps a template's extension to its Save As type entry, trims the suggested file name, builds the
 * feedback URL and opens saved documents through a set of swappable openers. OpenDocument tries
 * desktopHandler first, falls back to xdgOpen only when that returns false, and writes every
 * failure through log. DesktopDocumentOpeners wires those three callbacks to the platform and the
 * error log, while tests can pass their own.
 */
#include "mainframe/main_frame_commands.h"

#include "app/diag_log.h"
#include "platform/codepage.h"
#include "platform/shell.h"

namespace lumat::mainframe {

namespace {

constexpr wchar_t kFeedbackPath[] = L"/msg/?a=0&t=0&appid=2002";

struct FilterEntry {
    std::string_view extension;
    const wchar_t* name;
    const wchar_t* pattern;
};

// Matched by exact, case-sensitive comparison, so "PPTX" or ".pptx" finds no entry and falls back
// to the all-files entry.
constexpr FilterEntry kFilters[] = {
    {"pptx", L"PPT文档(*.pptx)", L"*.pptx;"},
    {"xlsx", L"EXCEL文档(*.xlsx)", L"*.xlsx;"},
    {"docx", L"WORD文档(*.docx)", L"*.docx;"},
};
constexpr const wchar_t* kAllFilesName = L"ALL Files(*.*)";
constexpr const wchar_t* kAllFilesPattern = L"*.*;";

}  // namespace

SaveAsFilter SaveAsFilterFor(std::string_view extension) {
    for (const FilterEntry& entry : kFilters)
        if (entry.extension == extension)
            return {entry.name, entry.pattern};
    return {kAllFilesName, kAllFilesPattern};
}

std::wstring SaveAsFileName(const std::wstring& title) {
    // substr clamps the count: a 300-character title keeps its first 259 characters, a shorter one
    // comes back whole, an empty one stays empty.
    return title.substr(0, kMaxSaveAsNameChars);
}

std::wstring FeedbackUrl(const std::wstring& feedbackBase) {
    // No separator is added, so a base ending in '/' yields "//msg".
    return feedbackBase + kFeedbackPath;
}

void OpenDocument(const std::string& path, const DocumentOpeners& openers) {
    // Converted before the empty check because the exit callback below captures this wide copy by
    // value.
    std::wstring shownPath = platform::Utf8ToWide(path);
    if (path.empty()) {
        openers.log(L"open document: no path was given");
        return;
    }
    std::string reason;
    if (openers.desktopHandler(path, reason))
        return;
    std::wstring why = platform::Utf8ToWide(reason);
    // log is copied out because the exit callback may run after openers, a temporary in
    // OnOpenDocument, has gone.
    auto log = openers.log;
    // Only a nonzero exit status is logged; the desktop handler's reason rides along so one line
    // names both failures.
    bool started = openers.xdgOpen(path, [log, shownPath, why](int status) {
        if (status != 0)
            log(L"open document " + shownPath + L" failed: " + why + L"; xdg-open exited with " +
                std::to_wstring(status));
    });
    // A start failure is logged here directly, with the same desktop-handler reason.
    if (!started)
        log(L"open document " + shownPath + L" failed: " + why + L"; xdg-open could not start");
}

DocumentOpeners DesktopDocumentOpeners() {
    DocumentOpeners openers;
    openers.desktopHandler = [](const std::string& path, std::string& error) {
        return platform::OpenWithDefaultHandler(path, &error);
    };
    openers.xdgOpen = [](const std::string& path, std::function<void(int)> onExit) {
        return platform::OpenWithXdgOpen(path, std::move(onExit));
    };
    openers.log = [](const std::wstring& line) { app::ErrorLog(L"%ls", line.c_str()); };
    return openers;
}

}  // namespace lumat::mainframe
