#pragma once

// The desktop's Save As dialog (GtkFileChooserNative: the desktop portal's chooser where the
// desktop has one, GTK's own dialog otherwise), run modally over a window of this library.
//
// It keeps the contract of the Windows save dialog the client was written against: a type
// list of named patterns ("PPT文档(*.pptx)" with "*.pptx;"), a preset file name, a default
// extension that is appended when the user typed a name without one, and a prompt before
// an existing file is replaced, for the name as it will be saved (the default extension
// included). The answer is a path in UTF-8, or nothing when the user cancelled.

#include <string>
#include <string_view>
#include <vector>

#include "uilib/ui_defs.h"

namespace DuiLib {

// One entry of the type list. The pattern is in the Windows form: one or more globs, each
// ended or separated by ";" ("*.pptx;"); "*.*" stands for every file. Patterns match
// without regard to case, as they do on Windows.
struct FileDialogFilter {
    std::wstring name;
    std::wstring pattern;
};

class CMyFileDialog {
  public:
    // A Save As dialog over owner (which may be null: the dialog then has no parent).
    explicit CMyFileDialog(HWND owner);

    // The window title; empty gives "另存为".
    void SetTitle(std::wstring title) { m_title = std::move(title); }
    // The text the name field starts with. A "/" cannot be part of a file name and would
    // name a folder instead, so it is shown as "_".
    void SetFileName(std::wstring name) { m_fileName = std::move(name); }
    // The extension (without its dot) appended to a name the user gives without one.
    void SetDefaultExtension(std::wstring extension) { m_defaultExtension = std::move(extension); }
    void AddFilter(FileDialogFilter filter) { m_filters.push_back(std::move(filter)); }

    // Shows the dialog, centred over the owner within the work area, and waits in a nested
    // main loop (other windows' messages keep flowing; the owner takes no input meanwhile)
    // until the user answers. Returns the chosen path in UTF-8, or an empty text when the
    // user cancelled, the owner went away, the program is quitting, or no dialog could be
    // shown. Main thread only.
    std::string DoModal();

    HWND GetOwner() const { return m_owner; }
    const std::vector<FileDialogFilter>& GetFilters() const { return m_filters; }

  private:
    HWND m_owner;
    std::wstring m_title;
    std::wstring m_fileName;
    std::wstring m_defaultExtension;
    std::vector<FileDialogFilter> m_filters;
};

// The globs of a Windows-form pattern ("*.pptx;" -> {"*.pptx"}; "*.*" -> {"*"}).
std::vector<std::string> FileDialogGlobs(std::wstring_view pattern);

// The path the dialog answers for the name the user gave: the path itself when the default
// extension is empty or the name ends in "." + that extension (in any case) after at least
// one other character; when the type list takes every name ("*"), also when the name has
// an extension of its own (a dot after its first character and before its last);
// otherwise the path with "." + extension appended.
std::string WithDefaultExtension(const std::string& path, std::string_view extension,
                                 bool anyNameAccepted);

}  // namespace DuiLib
