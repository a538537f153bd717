// The process-wide table of windows by handle, and the thread that runs them. Every part of
// the window code finds a window's record here; IsWindow answers from it on any thread.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "uilib/ui_native_window.h"
#include "uilib/ui_window.h"

namespace DuiLib {
namespace internal {

namespace {

// Guards the table and each record's destroying flag: IsWindow reads the flag under the same lock
// that MarkDestroying sets it with.
std::mutex g_tableMutex;
// Maps a handle's integer value to its record; erasing an entry does not free the record.
std::unordered_map<uintptr_t, NativeWindow*> g_table;
// Handles are issued by counting up from here; the atomic increment lets any thread take one.
std::atomic<uintptr_t> g_nextHandle{0x10000};

std::atomic<bool> g_mainThreadKnown{false};
// Written only by the one caller whose compare-exchange flips g_mainThreadKnown.
std::thread::id g_mainThread;

}  // namespace

uintptr_t Key(HWND h) {
    return reinterpret_cast<uintptr_t>(h);
}
HWND ToHwnd(uintptr_t id) {
    return reinterpret_cast<HWND>(id);
}

HWND HwndOf(void* data) {
    return ToHwnd(reinterpret_cast<uintptr_t>(data));
}
void* DataOf(HWND h) {
    return reinterpret_cast<void*>(Key(h));
}

HWND NewHandle() {
    return ToHwnd(g_nextHandle.fetch_add(1));
}

void AddToTable(NativeWindow* w) {
    std::lock_guard lock(g_tableMutex);
    g_table[Key(w->hwnd)] = w;
}

void MarkDestroying(NativeWindow* w) {
    // Posting threads ask IsWindow under this lock.
    std::lock_guard lock(g_tableMutex);
    w->destroying = true;
}

void RemoveFromTable(HWND h) {
    std::lock_guard lock(g_tableMutex);
    g_table.erase(Key(h));
}

NativeWindow* Lookup(HWND h) {
    if (h == nullptr)
        return nullptr;
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(Key(h));
    return it == g_table.end() ? nullptr : it->second;
}

std::vector<NativeWindow*> AllWindows() {
    std::lock_guard lock(g_tableMutex);
    std::vector<NativeWindow*> out;
    out.reserve(g_table.size());
    for (auto& [id, w] : g_table) out.push_back(w);
    // Sorted by handle value, since the unordered map gives no order.
    std::sort(out.begin(), out.end(),
              [](NativeWindow* a, NativeWindow* b) { return Key(a->hwnd) < Key(b->hwnd); });
    return out;
}

void NoteMainThread() {
    bool expected = false;
    if (g_mainThreadKnown.compare_exchange_strong(expected, true))
        g_mainThread = std::this_thread::get_id();
}

// Until NoteMainThread has run, every thread counts as the main thread.
bool OnMainThread() {
    return !g_mainThreadKnown || std::this_thread::get_id() == g_mainThread;
}

}  // namespace internal

// Unlike Lookup, this treats a record already marked destroying as gone.
bool IsWindow(HWND h) {
    if (h == nullptr)
        return false;
    std::lock_guard lock(internal::g_tableMutex);
    auto it = internal::g_table.find(internal::Key(h));
    return it != internal::g_table.end() && !it->second->destroying;
}

bool IsWindowThread() {
    return internal::OnMainThread();
}

}  // namespace DuiLib
