// Window timers: SetTimer and KillTimer over GLib timeout sources. A timer delivers WM_TIMER
// while its window exists; a window's timers end with it.

#include <glib.h>

#include <algorithm>
#include <map>

#include "uilib/ui_edge.h"
#include "uilib/ui_native_window.h"
#include "uilib/ui_window.h"

namespace DuiLib {

using internal::Deliver;
using internal::Key;
using internal::Lookup;
using internal::NativeWindow;

namespace {

struct TimerKey {
    uintptr_t hwnd;
    UINT_PTR id;
    bool operator<(const TimerKey& o) const { return hwnd != o.hwnd ? hwnd < o.hwnd : id < o.id; }
};
std::map<TimerKey, guint> g_timers;

struct TimerData {
    HWND hwnd;
    UINT_PTR id;
    guint source = 0;
};

gboolean OnTimer(gpointer data) {
    auto* t = static_cast<TimerData*>(data);
    NativeWindow* w = Lookup(t->hwnd);
    if (w == nullptr || w->destroying) {
        auto it = g_timers.find(TimerKey{Key(t->hwnd), t->id});
        if (it != g_timers.end() && it->second == t->source)
            g_timers.erase(it);
        return G_SOURCE_REMOVE;
    }
    // A handler that throws keeps its timer: the source stays in the books.
    RunAtEdge([&] { Deliver(w, WM_TIMER, t->id, 0); });
    return G_SOURCE_CONTINUE;
}

}  // namespace

namespace internal {

void KillWindowTimers(HWND h) {
    for (auto it = g_timers.begin(); it != g_timers.end();) {
        if (it->first.hwnd == Key(h)) {
            g_source_remove(it->second);
            it = g_timers.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace internal

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse) {
    if (!IsWindow(h))
        return 0;
    KillTimer(h, id);
    auto* data = new TimerData{h, id};
    guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, std::max(1u, elapse), OnTimer, data,
                                      [](gpointer p) { delete static_cast<TimerData*>(p); });
    data->source = source;
    g_timers[TimerKey{Key(h), id}] = source;
    return id;
}

bool KillTimer(HWND h, UINT_PTR id) {
    auto it = g_timers.find(TimerKey{Key(h), id});
    if (it == g_timers.end())
        return false;
    g_source_remove(it->second);
    g_timers.erase(it);
    return true;
}

DWORD GetTickCount() {
    return static_cast<DWORD>(g_get_monotonic_time() / 1000);
}

}  // namespace DuiLib
