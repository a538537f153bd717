#pragma once

// A store API request a dialog waits for on its own thread without freezing: the request
// runs on a worker while the window keeps painting and its input is held, and it is called
// off at once when the dialog closes (through `closing`) or the window goes. A request that
// got no usable answer shows the user nothing, as the dialogs want, but leaves a line in
// the error log naming the dialog and the request's path (never its query, which may carry
// a phone number or a code).

#include <optional>
#include <string>

#include "net/api_call.h"
#include "platform/cancel.h"
#include "uilib/uilib.h"

namespace lumat::ui {

// Runs `call` under the window's wait. Nothing when the request was called off (the dialog
// is closing or gone: nothing more should be done or shown); otherwise the reply, whatever
// its status. `logName` starts each error-log line ("Login"); `path` is the request path.
std::optional<net::ApiReply> CallApiWhileWaiting(HWND window, net::ApiCall call,
                                                 platform::CancelSource& closing,
                                                 const std::wstring& logName,
                                                 const std::wstring& path);

}  // namespace lumat::ui
