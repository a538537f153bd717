#pragma once

// The edge between GLib and the window library, which every callback GLib makes into the
// library passes (signal handlers, timers, the message queue's idle source). Those callbacks
// run window handlers and notifications written in C++. An exception must not unwind through
// GLib's C frames: it would end the program, or worse, leave GTK half way through an event. It
// stops at the edge, is logged, and the callback answers as if nothing had been handled.

#include <exception>
#include <type_traits>

namespace DuiLib {

// Logs an exception stopped at the edge (what: its message, or null when not a
// std::exception).
void LogStoppedException(const char* what) noexcept;

// Runs work; true when it finished, false when it threw (and the exception was logged).
template <class Work>
bool RunAtEdge(Work&& work) noexcept {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        LogStoppedException(e.what());
    } catch (...) {
        LogStoppedException(nullptr);
    }
    return false;
}

// Guarded<F> is F with the edge around it, for g_signal_connect and the like:
//   g_signal_connect(widget, "draw", G_CALLBACK(Guarded<OnDraw>), data);
// When F throws, the callback returns a zero value (FALSE: the event goes on).
template <auto Function>
struct EdgeOf;
template <class Result, class... Args, Result (*Function)(Args...)>
struct EdgeOf<Function> {
    static Result Call(Args... args) noexcept {
        if constexpr (std::is_void_v<Result>) {
            RunAtEdge([&] { Function(args...); });
        } else {
            Result result{};
            RunAtEdge([&] { result = Function(args...); });
            return result;
        }
    }
};
template <auto Function>
inline constexpr auto Guarded = &EdgeOf<Function>::Call;

}  // namespace DuiLib
