// Messages between windows: SendMessage and PostMessage, the queue of posted messages on the
// main loop, the ownership of the records they carry, and the quit that ends the loops. A
// posted message is delivered only if its window still exists when its turn comes, and its
// record is freed either way.

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "uilib/ui_edge.h"
#include "uilib/ui_native_window.h"
#include "uilib/ui_window.h"

namespace DuiLib {

using internal::Lookup;
using internal::NativeWindow;
using internal::OnMainThread;

namespace internal {

LRESULT Deliver(NativeWindow* w, UINT msg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* object = w->object;
    if (object == nullptr)
        return DefWindowProcW(w->hwnd, msg, wParam, lParam);
    return object->HandleMessage(msg, wParam, lParam);
}

}  // namespace internal

using internal::Deliver;

namespace {

// Set by PostQuitMessage: it ends MessageLoop and every modal loop.
std::atomic<bool> g_quit{false};

// A posted message, with the record it carries (if any) and how to free it.
struct Envelope {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    void* record = nullptr;
    void (*freeRecord)(void*) = nullptr;

    void Free() {
        if (record != nullptr && freeRecord != nullptr)
            freeRecord(record);
        record = nullptr;
    }
};

// Messages not yet delivered. The destructor frees the records of messages still queued
// when the process ends, so even those are not leaked.
struct MessageQueue {
    std::mutex mutex;
    std::deque<Envelope> items;
    bool scheduled = false;
    ~MessageQueue() {
        for (Envelope& e : items) e.Free();
    }
};
MessageQueue& Queue() {
    static MessageQueue queue;
    return queue;
}

// The messages being handled on this thread, innermost last: a handler takes its record
// from here, and a nested loop's messages stack above it.
thread_local std::vector<Envelope*> t_delivering;

void ScheduleDispatch();

// Delivers one message per call. Before the handler runs, the rest of the queue gets a
// source of its own: a handler that runs a nested loop (a modal dialog) keeps receiving
// posted messages, which a source still in its own dispatch could not give it.
gboolean DispatchQueue(gpointer) {
    MessageQueue& q = Queue();
    Envelope env;
    {
        std::lock_guard lock(q.mutex);
        q.scheduled = false;
        if (q.items.empty())
            return G_SOURCE_REMOVE;
        env = q.items.front();
        q.items.pop_front();
        if (!q.items.empty())
            ScheduleDispatch();
    }
    if (NativeWindow* w = Lookup(env.hwnd); w != nullptr && !w->destroying) {
        if (env.msg == WM_CLOSE && w->modal)
            w->modal->result = static_cast<UINT>(env.wParam);
        t_delivering.push_back(&env);
        // A handler that throws loses its message, not the queue: the record is still freed
        // and the next message still delivered.
        RunAtEdge([&] { Deliver(w, env.msg, env.wParam, env.lParam); });
        t_delivering.pop_back();
    }
    env.Free();
    return G_SOURCE_REMOVE;
}

// Called with the queue's mutex held.
void ScheduleDispatch() {
    MessageQueue& q = Queue();
    if (q.scheduled)
        return;
    q.scheduled = true;
    // g_idle_add attaches to the default main context from any thread and wakes it.
    g_idle_add_full(G_PRIORITY_DEFAULT, DispatchQueue, nullptr, nullptr);
}

bool Enqueue(Envelope env) {
    if (!IsWindow(env.hwnd)) {
        env.Free();
        return false;
    }
    MessageQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    q.items.push_back(env);
    ScheduleDispatch();
    return true;
}

}  // namespace

LRESULT SendMessageW(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Windows belong to the main thread; another thread posts instead. A send from there is
    // refused rather than run beside the main thread's own handling.
    if (!OnMainThread()) {
        if (std::getenv("LUMAT_DEBUG") != nullptr)
            std::fprintf(stderr, "uilib: SendMessage %u from a worker thread refused\n", msg);
        return 0;
    }
    NativeWindow* w = Lookup(h);
    if (w == nullptr || w->destroying)
        return 0;
    return Deliver(w, msg, wParam, lParam);
}

bool PostMessageW(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    Envelope env;
    env.hwnd = h;
    env.msg = msg;
    env.wParam = wParam;
    env.lParam = lParam;
    return Enqueue(env);
}

bool PostMessageWithRecord(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, void* record,
                           void (*freeRecord)(void*)) {
    Envelope env;
    env.hwnd = h;
    env.msg = msg;
    env.wParam = wParam;
    env.lParam = lParam;
    env.record = record;
    env.freeRecord = freeRecord;
    return Enqueue(env);
}

void* TakeMessageRecordRaw(uintptr_t param) {
    if (t_delivering.empty())
        return nullptr;
    Envelope* env = t_delivering.back();
    if (env->record == nullptr || reinterpret_cast<uintptr_t>(env->record) != param)
        return nullptr;
    void* record = env->record;
    env->record = nullptr;
    return record;
}

void ForgetMessageRecord(void* record) {
    if (record == nullptr)
        return;
    for (Envelope* env : t_delivering)
        if (env->record == record)
            env->record = nullptr;
    MessageQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    for (Envelope& env : q.items)
        if (env.record == record)
            env.record = nullptr;
}

void PostQuitMessage(int /*exitCode*/) {
    g_quit = true;
    g_main_context_wakeup(nullptr);
}

bool IsQuitPosted() {
    return g_quit;
}

void ResetQuit() {
    g_quit = false;
}

bool PumpMessages(bool block) {
    return g_main_context_iteration(nullptr, block);
}

}  // namespace DuiLib
