#pragma once

// What the GUI tests share: a main() that starts GTK on the test display with the real skin
// archive current, waiting on the main loop, driving controls by name through the window
// library, real key presses through the X server, and screenshots.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "uilib/uilib.h"

namespace lumat::test {

// Starts GTK (failing every test without a display), makes the skin archive current with
// the layout folder <exe>/skin/, then runs the tests.
int GuiTestMain(int argc, char** argv);

// Runs the main loop for about ms milliseconds.
void Pump(int ms);
// Runs the main loop until pred holds or timeoutMs pass; returns pred's last answer.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 3000);
// Runs fn from the main loop after ms milliseconds (for acting inside a modal loop).
void RunLater(int ms, std::function<void()> fn);

// Runs a shell command while the main loop keeps running; true when it exits with 0.
bool RunWhilePumping(const std::string& command, int timeoutMs = 10000);

// Moves the pointer over the control and clicks it, as the window system delivers a click.
bool ClickControl(HWND window, DuiLib::CControlUI* control);
bool ClickControl(HWND window, DuiLib::CPaintManagerUI& pm, const wchar_t* name);
// Presses and releases a key, named as X11 names keys ("1", "a", "Escape"), through the X
// server (XTest) on the window, which must be shown; false when it could not be sent.
bool PressKey(HWND window, const char* keyName);

// Real pointer input through the X server (xdotool, which drives XTest), sent while the
// main loop keeps running, so the windows of this process see it as a user's hand: GTK
// reads the pointer through XInput 2, which ignores events merely sent to a window.
// Coordinates are screen pixels; false when xdotool failed.
bool RealMove(int x, int y);
bool RealClick(int x, int y);
// The centre of a control on the screen (its window laid out first).
POINT ScreenCentre(HWND window, DuiLib::CControlUI* control);
bool RealMoveOver(HWND window, DuiLib::CControlUI* control);
bool RealClickControl(HWND window, DuiLib::CControlUI* control);
// Presses and releases a key (X11 name) through XTest on whatever has the keyboard now,
// without raising any window first.
bool TypeKey(const char* keyName);

// Held by a test that needs the display to itself while CTest runs tests side by side: one
// that types keys (the keyboard focus must stay on its window) or one that shows the
// client's main window class (the single-instance rule would see the other's window).
// Blocks until the display is free.
class DesktopLock {
  public:
    DesktopLock();
    ~DesktopLock();
    DesktopLock(const DesktopLock&) = delete;
    DesktopLock& operator=(const DesktopLock&) = delete;

  private:
    int fd_;
};

// Writes a PNG of the window as it is on the screen to <build>/screenshots/<name>.png.
bool SaveScreenshot(HWND window, const std::string& name);

// True when a compositing manager runs on the display (windows get an alpha channel).
bool DesktopComposites();
// The whole native window (client area and any shadow margin) on the screen; empty before
// it is mapped.
RECT OuterWindowRect(HWND window);
// Pumps until the window is shown and the window manager has stopped moving it (its place
// the same over two reads 100 ms apart): a real click computed before then may land where
// the window is not yet. False when that does not happen within timeoutMs.
bool WaitUntilPlaced(HWND window, int timeoutMs = 5000);
// The colour (0xRRGGBB) the screen shows at a point, after compositing.
uint32_t ScreenPixel(int x, int y);
// The same as another X client sees it: drawing this process has not yet sent to the X
// server is not in it.
uint32_t ScreenPixelSeenFromOutside(int x, int y);

// A private X display for one test program: Xvfb on a free display number with the given
// programs (window manager, compositor) on it, made the DISPLAY of the process. Everything
// ends with the object.
class PrivateDisplay {
  public:
    explicit PrivateDisplay(std::initializer_list<const char*> programs);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    bool Ready() const { return ready_; }

  private:
    std::vector<int> pids_;
    bool ready_ = false;
};

// The X11 WM_CLASS class and the title of a window, as other programs see them.
std::string X11WindowClass(HWND window);
std::string X11WindowTitle(HWND window);

}  // namespace lumat::test
