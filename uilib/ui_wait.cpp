#include "uilib/ui_wait.h"

#include <gtk/gtk.h>

#include <exception>
#include <thread>
#include <utility>

#include "uilib/ui_window.h"

namespace DuiLib {

namespace {

// Holds the input of a window for the length of a wait. A window that is disabled already
// (an outer wait or a modal dialog holds it) is left to whoever disabled it, so that the
// outermost holder alone gives the input back.
class HeldInput {
  public:
    explicit HeldInput(HWND window) : window_(window) {
        if (window == nullptr || !IsWindowEnabled(window))
            return;
        // Disabling a window takes the keyboard focus from the widget that had it (a web
        // view, an edit); it is given back with the input.
        if (GtkWidget* native = GetNativeWindow(window)) {
            focus_ = gtk_window_get_focus(GTK_WINDOW(native));
            if (focus_ != nullptr)
                g_object_add_weak_pointer(G_OBJECT(focus_), reinterpret_cast<gpointer*>(&focus_));
        }
        EnableWindow(window, false);
        held_ = true;
    }

    ~HeldInput() {
        if (held_ && IsWindow(window_)) {
            EnableWindow(window_, true);
            GtkWidget* native = GetNativeWindow(window_);
            if (focus_ != nullptr && native != nullptr &&
                gtk_widget_get_toplevel(focus_) == native && gtk_widget_is_sensitive(focus_))
                gtk_widget_grab_focus(focus_);
        }
        if (focus_ != nullptr)
            g_object_remove_weak_pointer(G_OBJECT(focus_), reinterpret_cast<gpointer*>(&focus_));
    }

    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

  private:
    HWND window_;
    bool held_ = false;
    // Cleared by GObject should the widget go during the wait.
    GtkWidget* focus_ = nullptr;
};

// Runs on the window thread, from the idle source the worker adds when it is done.
gboolean MarkFinished(gpointer finished) {
    *static_cast<bool*>(finished) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

bool RunJobWhileWaiting(HWND window, std::function<void(const CancelToken&)> job) {
    lumat::platform::CancelSource cancel;
    if (!IsWindowThread()) {
        job(cancel.Token());
        return true;
    }

    HeldInput held(window);
    // Written on the window thread only, by MarkFinished. The wait below lasts until that
    // has run, so the idle source never outlives this frame.
    bool finished = false;
    std::exception_ptr failure;
    std::thread worker([&job, &failure, &finished, token = cancel.Token()] {
        try {
            job(token);
        } catch (...) {
            failure = std::current_exception();
        }
        // g_idle_add attaches to the default main context from any thread and wakes it if it
        // sleeps, so the loop below notices at once.
        g_idle_add_full(G_PRIORITY_DEFAULT, MarkFinished, &finished, nullptr);
    });

    while (!finished) {
        // Checked after every turn of the loop: the window goes, and the quit is posted,
        // only from handlers the loop runs (a quit also wakes it).
        if (!cancel.IsCancelled() && ((window != nullptr && !IsWindow(window)) || IsQuitPosted()))
            cancel.Cancel();
        g_main_context_iteration(nullptr, TRUE);
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return !cancel.IsCancelled();
}

}  // namespace DuiLib
