/*
 * Shows a save dialog through GtkFileChooserNative and returns the chosen path in UTF-8, or an
 * empty text. DoModal builds a fresh chooser on each round, with each filter's globs split by
 * FileDialogGlobs and made case-free by CaseFreeGlob. It then disables the owner and spins the
 * default GLib main context until the response handler records an answer, a quit is posted or the
 * owner goes away. An accepted name goes through WithDefaultExtension. When that appended an
 * extension and the result exists, ConfirmReplace asks, and a refusal runs the chooser again with
 * the extended name and its folder preset.
 */
#include "uilib/ui_file_dialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "platform/codepage.h"
#include "uilib/gtk_compat.h"
#include "uilib/ui_window.h"

namespace DuiLib {

namespace {

// Serves both as the chooser's title when none was set and as the title of the replace prompt.
constexpr char kDefaultTitle[] = "另存为";
// The underscore marks the mnemonic key, as GTK reads button labels; the cancel label is shared
// with the replace prompt.
constexpr char kAcceptLabel[] = "保存(_S)";
constexpr char kCancelLabel[] = "取消(_C)";

// Length is compared first, so std::equal never reads past the end of b.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// A glob that matches the same names in any case: GTK 3 compares patterns as written.
std::string CaseFreeGlob(const std::string& glob) {
    // Wraps each letter in a two-case bracket, so "*.pptx" becomes "*.[pP][pP][tT][xX]"; '*', '.',
    // digits and other non-letters are copied unchanged.
    std::string out;
    for (unsigned char c : glob) {
        if (std::isalpha(c)) {
            out += '[';
            out += static_cast<char>(std::tolower(c));
            out += static_cast<char>(std::toupper(c));
            out += ']';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// True when any filter has the glob "*", which FileDialogGlobs also yields for "*.*";
// WithDefaultExtension then keeps a name that has an extension of its own.
bool TakesAnyName(const std::vector<FileDialogFilter>& filters) {
    for (const FileDialogFilter& filter : filters)
        for (const std::string& glob : FileDialogGlobs(filter.pattern))
            if (glob == "*")
                return true;
    return false;
}

// "a/b" becomes "a_b", so the preset text cannot name a subfolder in the name field.
std::string PresetName(const std::wstring& name) {
    std::string text = lumat::platform::WideToUtf8(name);
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

// Releases a round's chooser on every return and on each new pass of the loop: the native dialog
// is destroyed, then the reference from gtk_file_chooser_native_new is dropped.
struct ChooserDeleter {
    void operator()(GtkFileChooserNative* chooser) const {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
        g_object_unref(chooser);
    }
};
using ChooserPtr = std::unique_ptr<GtkFileChooserNative, ChooserDeleter>;

// GTK's own file chooser dialog that a native chooser without a portal has just shown for
// parent: the newest top-level file chooser dialog transient for it.
GtkWindow* FindShownChooserDialog(GtkWindow* parent) {
    // The walk keeps the last match in GTK's toplevel list; with the desktop portal no such window
    // exists and nullptr comes back, so no centring happens.
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
            gtk_window_get_transient_for(window) == parent)
            found = window;
    }
    // Only the list is freed; the windows in it stay GTK's.
    g_list_free(windows);
    return found;
}

// Centres the chooser over its owner, kept within the work area. A chooser of the desktop's
// portal runs in another process and is placed by the desktop.
void CentreOverOwner(GtkWindow* dialog, HWND owner) {
    // Example: work area 0..1920, owner 1500..1900, dialog 800 wide: x = 1700 - 400 = 1300, then
    // min with 1920 - 800 gives 1120. The min comes before the max, so a dialog wider than the
    // area is pinned to its left edge.
    RECT area = GetWorkArea();
    RECT centre = area;
    RECT ownerRect;
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner) &&
        GetWindowRect(owner, &ownerRect))
        centre = ownerRect;
    int width = 0;
    int height = 0;
    gtk_window_get_size(dialog, &width, &height);
    int x = (centre.left + centre.right) / 2 - width / 2;
    int y = (centre.top + centre.bottom) / 2 - height / 2;
    x = std::max<int>(area.left, std::min<int>(x, area.right - width));
    y = std::max<int>(area.top, std::min<int>(y, area.bottom - height));
    gtk_window_move(dialog, x, y);
}

// Asks whether an existing file may be replaced; the chooser's own prompt only saw the name
// before the default extension was added.
bool ConfirmReplace(GtkWindow* parent, const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    // The name is passed as a %s argument, so a '%' in it is printed, not read as a format.
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_NONE, "“%s”已经存在。", name.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", "要替换它吗？");
    gtk_dialog_add_buttons(GTK_DIALOG(box), kCancelLabel, GTK_RESPONSE_CANCEL, "替换(_R)",
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Cancel is the default, so pressing Enter does not replace the file.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(box), kDefaultTitle);
    // Blocks in GTK's own loop; any answer but the replace button, closing the box included, gives
    // false.
    int answer = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return answer == GTK_RESPONSE_ACCEPT;
}

}  // namespace

// Splits at ';', trims spaces at both ends of each piece, turns "*.*" into "*" and drops empty
// pieces; an empty pattern gives an empty list.
std::vector<std::string> FileDialogGlobs(std::wstring_view pattern) {
    std::vector<std::string> globs;
    std::string text = lumat::platform::WideToUtf8(pattern);
    size_t start = 0;
    // The <= keeps the piece after the last ';' in play: for "*.pptx;" (size 7) piece 0..6 is
    // "*.pptx", start 7 yields an empty piece that is dropped, and start 8 ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string glob = text.substr(start, end - start);
        // On an all-space piece find_first_not_of gives npos and everything is erased; on the
        // empty text that is left, npos + 1 wraps to 0 and nothing more goes.
        glob.erase(0, glob.find_first_not_of(' '));
        glob.erase(glob.find_last_not_of(' ') + 1);
        if (glob == "*.*")
            glob = "*";
        if (!glob.empty())
            globs.push_back(glob);
        start = end + 1;
    }
    return globs;
}

// With extension "pptx": "/d/report" becomes "/d/report.pptx", "/d/a.PPTX" is kept, and "/d/.pptx"
// is no longer than the suffix and becomes "/d/.pptx.pptx".
std::string WithDefaultExtension(const std::string& path, std::string_view extension,
                                 bool anyNameAccepted) {
    if (extension.empty() || path.empty())
        return path;
    // Only the part after the last '/' is tested, so a dot in a folder name is no extension.
    size_t slash = path.rfind('/');
    std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    std::string suffix = "." + std::string(extension);
    if (name.size() > suffix.size() &&
        EqualsIgnoringCase(name.substr(name.size() - suffix.size()), suffix))
        return path;
    // With a list that takes any name, "notes.txt" is kept, while ".bashrc" (dot at 0) and "a."
    // (dot last) still get the default extension.
    if (anyNameAccepted) {
        size_t dot = name.rfind('.');
        if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size())
            return path;
    }
    return path + suffix;
}

CMyFileDialog::CMyFileDialog(HWND owner) : m_owner(owner) {}

std::string CMyFileDialog::DoModal() {
    // A null owner, or one without a native widget, gives a chooser with no parent.
    GtkWidget* ownerWidget = m_owner != nullptr ? GetNativeWindow(m_owner) : nullptr;
    GtkWindow* parent = ownerWidget != nullptr ? GTK_WINDOW(ownerWidget) : nullptr;
    std::string title = m_title.empty() ? kDefaultTitle : lumat::platform::WideToUtf8(m_title);
    std::string extension = lumat::platform::WideToUtf8(m_defaultExtension);
    const bool anyName = TakesAnyName(m_filters);
    std::string presetName = PresetName(m_fileName);
    // Empty on the first round, leaving the folder to the chooser; set only after a refused
    // replace.
    std::string presetFolder;

    // The chooser runs again when the name with its default extension names a file that the
    // user, asked, would not have replaced.
    for (;;) {
        ChooserPtr chooser(gtk_file_chooser_native_new(
            title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, kAcceptLabel, kCancelLabel));
        if (!chooser)
            return {};
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
        // GTK's own prompt sees the name as typed; an appended extension is checked separately
        // with ConfirmReplace.
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        // Local files only, so gtk_file_chooser_get_filename yields a file-system path.
        gtk_file_chooser_set_local_only(files, TRUE);
        for (const FileDialogFilter& entry : m_filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, lumat::platform::WideToUtf8(entry.name).c_str());
            for (const std::string& glob : FileDialogGlobs(entry.pattern))
                gtk_file_filter_add_pattern(filter, CaseFreeGlob(glob).c_str());
            gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
        }
        if (!presetFolder.empty())
            gtk_file_chooser_set_current_folder(files, presetFolder.c_str());
        gtk_file_chooser_set_current_name(files, presetName.c_str());

        gint response = GTK_RESPONSE_NONE;
        bool answered = false;
        // The handler writes through pointers into this frame and is disconnected before the frame
        // ends.
        struct Answer {
            gint* response;
            bool* answered;
        } answer{&response, &answered};
        g_signal_connect(chooser.get(), "response",
                         G_CALLBACK(+[](GtkNativeDialog*, gint id, gpointer data) {
                             auto* a = static_cast<Answer*>(data);
                             *a->response = id;
                             *a->answered = true;
                         }),
                         &answer);

        // Only an owner that was enabled is disabled and re-enabled, so one already disabled stays
        // so.
        bool ownerWasEnabled = m_owner != nullptr && IsWindowEnabled(m_owner);
        if (ownerWasEnabled)
            EnableWindow(m_owner, false);
        // Showing returns at once; the answer comes through the response signal during the loop
        // below.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
        if (GtkWindow* dialog = FindShownChooserDialog(parent))
            CentreOverOwner(dialog, m_owner);
        // The owner's going or a quit ends the wait like a cancel.
        while (!answered && !IsQuitPosted() && (m_owner == nullptr || IsWindow(m_owner)))
            g_main_context_iteration(nullptr, TRUE);
        // No answer means a quit or the owner's going ended the wait, so the chooser is taken off
        // screen first.
        if (!answered)
            gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser.get()));
        g_signal_handlers_disconnect_by_data(chooser.get(), &answer);
        if (ownerWasEnabled && IsWindow(m_owner))
            EnableWindow(m_owner, true);
        if (!answered || response != GTK_RESPONSE_ACCEPT)
            return {};

        char* chosen = gtk_file_chooser_get_filename(files);
        std::string path = chosen != nullptr ? chosen : "";
        g_free(chosen);
        if (path.empty())
            return {};
        std::string saved = WithDefaultExtension(path, extension, anyName);
        std::error_code error;
        // When nothing was appended, GTK already asked about overwriting. The error_code overload
        // of exists does not throw; on error it gives false and the path counts as new.
        if (saved == path || !std::filesystem::exists(saved, error) ||
            ConfirmReplace(parent, saved))
            return saved;
        // After a refused replace the next round opens in the same folder with the extended name
        // in the field.
        std::filesystem::path shown(saved);
        presetFolder = shown.parent_path().string();
        presetName = shown.filename().string();
    }
}

}  // namespace DuiLib
