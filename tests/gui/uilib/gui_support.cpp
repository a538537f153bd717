/*
 * Helpers that let GUI tests drive a DuiLib window on GTK and X11. GuiTestMain opens the display
 * and the skin archive before any test runs, and a watchdog alarm ends a test that hangs.
 * Synthetic clicks send messages straight to a control's window, while the Real* functions move
 * and press the actual pointer through xdotool. While those commands run, the GLib loop keeps
 * pumping, so the program under test still handles its events. Waiting in these helpers means
 * pumping the GLib default context through Pump and PumpUntil. DesktopLock, PrivateDisplay and the
 * screenshot and pixel readers let tests share or own a display and inspect what it shows.
 */
#include "gui_support.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// Xlib defines macros (None, Bool, ...) that clash with GoogleTest: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "skin/skin_resource.h"

namespace lumat::test {

using namespace DuiLib;

namespace {

// A test stuck in a modal loop would otherwise wait for CTest's five minutes.
class Watchdog : public ::testing::EmptyTestEventListener {
    // The default action of SIGALRM ends the process, so a test still running after 120 seconds
    // takes the whole run down with it; each test start restarts the count and OnTestEnd cancels
    // it.
    void OnTestStart(const ::testing::TestInfo&) override { alarm(kSeconds); }
    void OnTestEnd(const ::testing::TestInfo&) override { alarm(0); }
    static constexpr unsigned kSeconds = 120;
};

}  // namespace

// The order matters: GoogleTest parses its flags first, then the watchdog is attached, then the
// display and the skin are opened, and RUN_ALL_TESTS runs only when both of those succeed.
int GuiTestMain(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    // The accessibility bus is of no use to the tests and slows every start.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // Listing the tests needs no display; running them does.
    if (!InitWindowSystem()) {
        std::fprintf(stderr, "no display: GUI tests need one (scripts/with-display.sh)\n");
        ::testing::GTEST_FLAG(filter) = ::testing::GTEST_FLAG(list_tests) ? "*" : "-*";
        return ::testing::GTEST_FLAG(list_tests) ? RUN_ALL_TESTS() : 1;
    }
    // The skin comes from the archive linked into the binary; if it does not open, no test runs.
    if (!CPaintManagerUI::SetResourceZip(lumat_skin_zip, lumat_skin_zip_size,
                                         L"kfw7272h4pqrs@mn")) {
        std::fprintf(stderr, "the skin archive does not open\n");
        return 1;
    }
    CPaintManagerUI::SetResourcePath((CPaintManagerUI::GetInstancePath() + L"skin/").c_str());
    return RUN_ALL_TESTS();
}

// Runs the default GLib context for the whole span whether or not events come, sleeping 1 ms when
// none is pending so the wait does not spin at full speed.
void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
}

// At the deadline the predicate is asked once more, so a condition that turned true during the
// last iteration still counts: the result is pred() there, not a fixed false.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return pred();
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return true;
}

// A window counts as placed once it is visible and has a positive width, and its rectangle has
// then held still for 100 ms; any move, resize or hiding restarts that count. For example, a
// window manager that moves the window at 30 ms and again at 60 ms after mapping makes it placed
// no sooner than 160 ms.
bool WaitUntilPlaced(HWND window, int timeoutMs) {
    // Starting from all zeros means the first rectangle that passes the width check always counts
    // as a change.
    RECT last{};
    auto lastChange = std::chrono::steady_clock::now();
    return PumpUntil(
        [&] {
            RECT now{};
            if (!IsWindowVisible(window) || !GetWindowRect(window, &now) || now.right <= now.left) {
                lastChange = std::chrono::steady_clock::now();
                return false;
            }
            if (now.left != last.left || now.top != last.top || now.right != last.right ||
                now.bottom != last.bottom) {
                last = now;
                lastChange = std::chrono::steady_clock::now();
                return false;
            }
            return std::chrono::steady_clock::now() - lastChange >= std::chrono::milliseconds(100);
        },
        timeoutMs);
}

// The function moves to the heap because the timer outlives this call. GLib runs the destroy
// notify once the one-shot source is removed, which deletes the function, so the callback runs at
// most once.
void RunLater(int ms, std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs a shell command in the background and pumps the GLib loop while it runs, so this process's
// windows keep answering whatever the command does to them. The result is true only when the
// command exits with 0 within timeoutMs; on timeout the child is killed and reaped before false is
// returned.
bool RunWhilePumping(const std::string& command, int timeoutMs) {
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"),
                     const_cast<gchar*>(command.c_str()), nullptr};
    GPid pid = 0;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves reaping to the waitpid below, which needs the exit status;
    // g_spawn_close_pid then releases the pid.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                       nullptr))
        return false;
    int status = -1;
    bool done = PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    g_spawn_close_pid(pid);
    return done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sends a move, a button down and a button up to the window at the control's centre, in client
// coordinates, without touching the real pointer. For example, a control spanning left 10, right
// 50, top 0 and bottom 20 is clicked at (30, 10).
bool ClickControl(HWND window, CControlUI* control) {
    if (control == nullptr || !IsWindow(window))
        return false;
    if (CPaintManagerUI* pm = control->GetManager())
        pm->UpdateLayout();
    const RECT& rc = control->GetPos();
    LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    DispatchInputMessage(window, WM_MOUSEMOVE, 0, at);
    DispatchInputMessage(window, WM_LBUTTONDOWN, 1, at);
    DispatchInputMessage(window, WM_LBUTTONUP, 0, at);
    return true;
}

bool ClickControl(HWND window, CPaintManagerUI& pm, const wchar_t* name) {
    return ClickControl(window, pm.FindControl(name));
}

// The key goes to whichever window holds the keyboard focus. So the window is presented, and the
// loop is pumped for up to two seconds until GTK reports it active; if it never becomes active, no
// key is typed and the result is false.
bool PressKey(HWND window, const char* keyName) {
    GtkWidget* widget = GetNativeWindow(window);
    if (widget == nullptr || gtk_widget_get_window(widget) == nullptr)
        return false;
    gtk_window_present(GTK_WINDOW(widget));
    if (!PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(widget)) != FALSE; }, 2000))
        return false;
    return TypeKey(keyName);
}

bool TypeKey(const char* keyName) {
    // xdotool without a target window types through XTest, so the key arrives as a real
    // keyboard event at the focused window (GTK reads keys through XInput 2, which ignores
    // events merely sent to a window).
    gchar* argv[] = {const_cast<gchar*>("xdotool"), const_cast<gchar*>("key"),
                     const_cast<gchar*>(keyName), nullptr};
    gint status = -1;
    // The raw wait status is compared with 0, which only a normal exit with code 0 produces; the
    // 20 ms pump afterwards lets the key event reach its handlers.
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) ||
        status != 0)
        return false;
    Pump(20);
    return true;
}

bool RealMove(int x, int y) {
    // Not "mousemove --sync": it waits for a motion that never comes when the pointer is
    // there already. The pointer's place is asked of the server instead.
    if (!RunWhilePumping("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)))
        return false;
    // GetCursorPos is polled, with the loop pumping, until the pointer is reported exactly at (x,
    // y). The extra 50 ms afterwards lets the resulting motion events be handled before the
    // function returns.
    bool there = PumpUntil([&] {
        POINT at{};
        return GetCursorPos(&at) && at.x == x && at.y == y;
    });
    Pump(50);
    return there;
}

bool RealClick(int x, int y) {
    if (!RealMove(x, y))
        return false;
    // The button goes down and up as a hand would press it, not in one instant.
    bool ok = RunWhilePumping("xdotool mousedown 1 sleep 0.05 mouseup 1");
    Pump(50);
    return ok;
}

// The centre of the control's rectangle is turned from client coordinates into screen coordinates,
// which is what xdotool works in. The control must be non-null; both callers check for that.
POINT ScreenCentre(HWND window, CControlUI* control) {
    if (CPaintManagerUI* pm = control->GetManager())
        pm->UpdateLayout();
    const RECT& rc = control->GetPos();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ClientToScreen(window, &pt);
    return pt;
}

bool RealMoveOver(HWND window, CControlUI* control) {
    if (control == nullptr || !IsWindow(window))
        return false;
    POINT pt = ScreenCentre(window, control);
    return RealMove(pt.x, pt.y);
}

bool RealClickControl(HWND window, CControlUI* control) {
    if (control == nullptr || !IsWindow(window))
        return false;
    POINT pt = ScreenCentre(window, control);
    return RealClick(pt.x, pt.y);
}

// One lock file per DISPLAY value ("none" when it is unset) serialises tests that share a desktop,
// also across processes; flock blocks until the holder lets go. If the file cannot be opened, fd_
// stays negative, no lock is taken, and the destructor skips it.
DesktopLock::DesktopLock() {
    const char* display = std::getenv("DISPLAY");
    std::string path =
        std::string("/tmp/lumat-desktop-") + (display != nullptr ? display : "none") + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        flock(fd_, LOCK_EX);
}

DesktopLock::~DesktopLock() {
    if (fd_ >= 0) {
        flock(fd_, LOCK_UN);
        close(fd_);
    }
}

bool SaveScreenshot(HWND window, const std::string& name) {
    GtkWidget* widget = GetNativeWindow(window);
    if (widget == nullptr && window != GetDesktopWindow())
        return false;
    // Let the window manager map it and GTK draw it.
    Pump(300);
    GdkWindow* gdkWindow =
        widget != nullptr ? gtk_widget_get_window(widget) : gdk_get_default_root_window();
    if (gdkWindow == nullptr)
        return false;
    int w = gdk_window_get_width(gdkWindow), h = gdk_window_get_height(gdkWindow);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, w, h);
    if (shot == nullptr)
        return false;
    std::filesystem::path dir = LUMAT_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    bool ok = gdk_pixbuf_save(shot, (dir / (name + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return ok;
}

bool DesktopComposites() {
    GdkScreen* screen = gdk_screen_get_default();
    return screen != nullptr && gdk_screen_is_composited(screen);
}

// The window's rectangle in screen coordinates, from its origin and size. It is an all-zero RECT
// when the window has no realised GTK window or is not viewable.
RECT OuterWindowRect(HWND window) {
    GtkWidget* widget = GetNativeWindow(window);
    GdkWindow* gdkWindow = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    if (gdkWindow == nullptr || !gdk_window_is_viewable(gdkWindow))
        return RECT{};
    int x = 0, y = 0;
    gdk_window_get_origin(gdkWindow, &x, &y);
    return RECT{x, y, x + gdk_window_get_width(gdkWindow), y + gdk_window_get_height(gdkWindow)};
}

// Reads one pixel through GDK and packs it as 0xRRGGBB; a failed read also gives 0, the same as
// black.
uint32_t ScreenPixel(int x, int y) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (shot == nullptr)
        return 0;
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    uint32_t rgb = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    g_object_unref(shot);
    return rgb;
}

// Reads the same pixel through a fresh Xlib connection instead of this process's GDK one. The
// value is masked to its low 24 bits.
uint32_t ScreenPixelSeenFromOutside(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 0;
    uint32_t rgb = 0;
    if (XImage* image =
            XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
        rgb = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return rgb;
}

// Takes the first display number from 150 to 199 that has neither an X socket nor a lock file and
// starts Xvfb on it. It waits up to five seconds (100 × 50 ms) for the socket, points DISPLAY at
// it for this process, then starts each given program. At any failure ready_ stays false; pids_
// keeps every started process for the destructor.
PrivateDisplay::PrivateDisplay(std::initializer_list<const char*> programs) {
    int number = -1;
    for (int n = 150; n < 200 && number < 0; ++n) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (access(socket.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0)
            number = n;
    }
    if (number < 0)
        return;
    std::string display = ":" + std::to_string(number);
    auto spawn = [&](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        GPid pid = 0;
        if (g_spawn_async(
                nullptr, argv.data(), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                         G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &pid, nullptr))
            pids_.push_back(pid);
        // pid stays 0 when g_spawn_async fails, so the lambda's result tells whether the program
        // started.
        return pid != 0;
    };
    if (!spawn({"Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}))
        return;
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i) g_usleep(50000);
    g_setenv("DISPLAY", display.c_str(), TRUE);
    for (const char* program : programs)
        if (!spawn({program}))
            return;
    // Ready once a window manager and a compositor (when asked for) have taken their posts.
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr)
        return;
    Atom wm = XInternAtom(dpy, "WM_S0", False);
    Atom cm = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    // A program whose name contains "comp" is taken to be a compositor, so readiness then also
    // needs an owner of _NET_WM_CM_S0; WM_S0 always needs one. Both are polled up to 200 × 25 ms,
    // five seconds in all.
    bool wantCm = false;
    for (const char* program : programs)
        wantCm = wantCm || std::string(program).find("comp") != std::string::npos;
    for (int i = 0; i < 200; ++i) {
        if (XGetSelectionOwner(dpy, wm) != None &&
            (!wantCm || XGetSelectionOwner(dpy, cm) != None)) {
            ready_ = true;
            break;
        }
        g_usleep(25000);
    }
    XCloseDisplay(dpy);
}

// Ends the processes in reverse start order, so the programs started on the display go before the
// Xvfb they use; each is waited for.
PrivateDisplay::~PrivateDisplay() {
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
        kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
}

namespace {
// The X window id of an HWND's realised GTK window, or 0 when it has none; this relies on GDK
// using its X11 backend.
Window XidOf(HWND window) {
    GtkWidget* widget = GetNativeWindow(window);
    GdkWindow* gdkWindow = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    return gdkWindow != nullptr ? GDK_WINDOW_XID(gdkWindow) : 0;
}
Display* XDisplayOf() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}
}  // namespace

// Returns the res_class half of WM_CLASS. Xlib allocates both strings, and both are freed here.
std::string X11WindowClass(HWND window) {
    Window xid = XidOf(window);
    if (xid == 0)
        return {};
    XClassHint hint{};
    if (!XGetClassHint(XDisplayOf(), xid, &hint))
        return {};
    std::string cls = hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr)
        XFree(hint.res_name);
    if (hint.res_class != nullptr)
        XFree(hint.res_class);
    return cls;
}

std::string X11WindowTitle(HWND window) {
    Window xid = XidOf(window);
    if (xid == 0)
        return {};
    // Reads _NET_WM_NAME as UTF-8, up to 4096 32-bit units; a window without that property gives
    // "".
    Atom utf8 = XInternAtom(XDisplayOf(), "UTF8_STRING", False);
    Atom name = XInternAtom(XDisplayOf(), "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(XDisplayOf(), xid, name, 0, 4096, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

}  // namespace lumat::test
