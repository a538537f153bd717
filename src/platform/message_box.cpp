/*
 * Shows a message box through GTK and returns a result code. The button bits of kind choose Yes/No
 * or OK, the 0xF0 bits choose the icon, and kMbDefButton2 makes No the default. The answer maps to
 * kIdOk, kIdYes or kIdNo. When LUMAT_AUTOCLOSE_MESSAGES is "1", or GTK cannot start, the text goes
 * to stderr instead.
 */
#include "platform/message_box.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/codepage.h"
#include "platform/file_descriptor.h"

namespace lumat::platform {

namespace {

void PrintToStderr(const std::wstring& text, const std::wstring& caption) {
    WriteAll(STDERR_FILENO, WideToUtf8(caption) + ": " + WideToUtf8(text) + "\n");
}

// Only the exact value "1" counts; any other value shows the dialog.
bool AutoClose() {
    const char* value = std::getenv("LUMAT_AUTOCLOSE_MESSAGES");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

GtkMessageType IconFor(unsigned kind) {
    switch (kind & 0xF0) {
        case kMbIconError:
            return GTK_MESSAGE_ERROR;
        case kMbIconQuestion:
            return GTK_MESSAGE_QUESTION;
        case kMbIconWarning:
            return GTK_MESSAGE_WARNING;
        case kMbIconInformation:
            return GTK_MESSAGE_INFO;
        default:
            return GTK_MESSAGE_OTHER;
    }
}

}  // namespace

int ShowSystemMessageBox(const std::wstring& text, const std::wstring& caption, unsigned kind) {
    bool yesNo = (kind & 0xF) == kMbYesNo;
    // OK for a plain box; for Yes/No, kMbDefButton2 makes No the default, and otherwise it is Yes.
    int defaultAnswer = !yesNo ? kIdOk : (kind & kMbDefButton2) ? kIdNo : kIdYes;
    if (AutoClose()) {
        PrintToStderr(text, caption);
        return defaultAnswer;
    }
    // gtk_init_check returns at once when GTK is already up, and false without a display.
    if (!gtk_init_check(nullptr, nullptr)) {
        PrintToStderr(text, caption);
        // Without a display even a Yes/No question returns kIdOk, unlike the auto-close path,
        // which returns the default answer.
        return kIdOk;
    }

    std::string body = WideToUtf8(text);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, IconFor(kind),
                               yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), WideToUtf8(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    if (yesNo)
        gtk_dialog_set_default_response(
            GTK_DIALOG(dialog), defaultAnswer == kIdNo ? GTK_RESPONSE_NO : GTK_RESPONSE_YES);
    // Runs a nested loop until a response; closing the window gives a response other than Yes,
    // which counts as No below.
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the window actually leave the screen before the caller goes on.
    while (gtk_events_pending()) gtk_main_iteration();

    if (!yesNo)
        return kIdOk;
    return response == GTK_RESPONSE_YES ? kIdYes : kIdNo;
}

}  // namespace lumat::platform
