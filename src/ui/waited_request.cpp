/*
 * Runs one store API request under the window's wait and reduces its outcome to nothing or a
 * reply. The request takes its cancel token from `closing`, and the wait's own token is linked to
 * `closing` for the call's length, so either side calls it off. Replies that came back without a
 * usable answer are logged by dialog name and path, and are still returned.
 */
#include "ui/waited_request.h"

#include <utility>

#include "app/diag_log.h"
#include "uilib/ui_wait.h"

namespace lumat::ui {

std::optional<net::ApiReply> CallApiWhileWaiting(HWND window, net::ApiCall call,
                                                 platform::CancelSource& closing,
                                                 const std::wstring& logName,
                                                 const std::wstring& path) {
    // A dialog already closing starts no request at all.
    if (closing.IsCancelled())
        return std::nullopt;
    call.cancel = closing.Token();
    std::optional<net::ApiReply> reply =
        DuiLib::RunWhileWaiting(window, [&call, &closing](const platform::CancelToken& wait) {
            // The wait calls the request off when the window goes or the program quits; the
            // dialog's own close calls it off through `closing` before that.
            platform::CancelCallback link(wait, [&closing] { closing.Cancel(); });
            return net::CallApi(call);
        });
    // A reply that finished after the dialog began closing is dropped as well, so the caller never
    // acts on it.
    if (!reply || closing.IsCancelled() || reply->status() == net::ApiReply::Status::Cancelled)
        return std::nullopt;
    switch (reply->status()) {
        case net::ApiReply::Status::NoReply:
            app::ErrorLog(L"%ls: no reply from the store API to %ls", logName.c_str(),
                          path.c_str());
            break;
        case net::ApiReply::Status::NotJson:
            app::ErrorLog(L"%ls: the store API answered %ls with no JSON object", logName.c_str(),
                          path.c_str());
            break;
        // Any other status, success included, is logged only when the reply has no code.
        default:
            if (!reply->hasCode())
                app::ErrorLog(L"%ls: the store API answered %ls without a code", logName.c_str(),
                              path.c_str());
            break;
    }
    return reply;
}

}  // namespace lumat::ui
