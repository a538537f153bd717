#pragma once

// The rules of the main window's template download, document opening and feedback window,
// kept apart from the window so that tests can hold them to their tables directly.

#include <functional>
#include <string>
#include <string_view>

namespace lumat::mainframe {

// The language key of the feedback window's title and caption.
inline constexpr wchar_t kFeedbackKey[] = L"Feedback";
// The longest text the Save As dialog's name field starts with, in characters.
inline constexpr size_t kMaxSaveAsNameChars = 259;

// The one entry of the Save As dialog's type list for a template's extension, patterns in
// the Windows form ("*.pptx;").
struct SaveAsFilter {
    std::wstring name;
    std::wstring pattern;
};
SaveAsFilter SaveAsFilterFor(std::string_view extension);

// The text the Save As dialog's name field starts with: the command's title, cut to
// kMaxSaveAsNameChars characters.
std::wstring SaveAsFileName(const std::wstring& title);

// The feedback page on its site (base "scheme://host[:port]").
std::wstring FeedbackUrl(const std::wstring& feedbackBase);

// How a saved document is opened: the desktop's handler for the file first, then xdg-open,
// which reaches handlers GIO does not know. A document that neither opens is not reported
// to the user (the file is there; the desktop merely has no program for it), but the
// failure is written to the error log.
struct DocumentOpeners {
    // Opens the file with the desktop's handler; false (with GIO's reason) when none took it.
    std::function<bool(const std::string& path, std::string& error)> desktopHandler;
    // Starts xdg-open for the file; false when it cannot be started. onExit hears its exit
    // status later (0: the file was handed on).
    std::function<bool(const std::string& path, std::function<void(int status)> onExit)> xdgOpen;
    // Writes one line to the error log.
    std::function<void(const std::wstring& line)> log;
};

// Opens the document at path with the openers, in order.
void OpenDocument(const std::string& path, const DocumentOpeners& openers);
// The openers of the desktop (GIO, xdg-open, the error log).
DocumentOpeners DesktopDocumentOpeners();

}  // namespace lumat::mainframe
