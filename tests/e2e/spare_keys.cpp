#include "e2e/spare_keys.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/codepage.h"

// Last: its macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace lumat::test::e2e {

namespace {

bool Unused(const KeySym* symbols, int count) {
    for (int i = 0; i < count; ++i)
        if (symbols[i] != NoSymbol)
            return false;
    return true;
}

// The X key symbols of the text's characters beyond ASCII, each once.
std::vector<KeySym> KeySyms(const std::string& utf8) {
    std::vector<KeySym> symbols;
    std::wstring wide = lumat::platform::Utf8ToWide(utf8);
    for (wchar_t c : wide) {
        if (c < 0x80)
            continue;
        KeySym symbol = 0x01000000 | static_cast<KeySym>(c);
        if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end())
            symbols.push_back(symbol);
    }
    return symbols;
}

}  // namespace

SpareKeys::SpareKeys(const std::string& utf8) : display_(XOpenDisplay(nullptr)) {
    Display* display = static_cast<Display*>(display_);
    if (display == nullptr)
        return;
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
    int next = first;
    for (KeySym symbol : KeySyms(utf8)) {
        if (XKeysymToKeycode(display, symbol) != 0)
            continue;
        // The next key that carries no symbol at all.
        while (next <= last && !Unused(map + (next - first) * perCode, perCode)) ++next;
        if (next > last)
            break;
        KeySym both[2] = {symbol, symbol};
        XChangeKeyboardMapping(display, next, 2, both, 1);
        XSync(display, False);
        bound_.push_back(next++);
    }
    XFree(map);
    // The client reads the new map when it hears of the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

SpareKeys::~SpareKeys() {
    Display* display = static_cast<Display*>(display_);
    if (display == nullptr)
        return;
    for (int code : bound_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display, code, 2, none, 1);
    }
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace lumat::test::e2e
