#pragma once

// The engine side of the browser control: one engine view per CWkeWebkitUI, made through
// the loader's table, its widget embedded in the control, and every engine event of the
// view raised as the IWkeCallback operation of the control's callback, with the engine's
// texts converted to wide texts. The page channel window.wke.call ends in OnWkeJsCall.
// The engine raises OnWkeJsCall and OnWkeDocumentReady only for the document the view
// committed last, never while a new load is between its start and its commit; a window
// decides from the control's GetCommittedURL whether a call may command it
// (TrustedOrigins, wke_callback.h), never from the address the view shows.

#include "engine/wke.h"
#include "uilib/wke_webkit.h"

namespace lumat::browser {

// Installs the host for every browser control of the process; calling it again changes
// nothing. Call on the main thread after InitWkeEngine returned true: controls make their
// views on first need, so a control created before still gets one.
void InstallWkeViewHost();

// InitWkeEngine(settings) and, when it succeeds, InstallWkeViewHost(). What every window
// that shows pages calls before its first navigation.
bool InitWkeEngineAndHost(const wkeSettings* settings);

}  // namespace lumat::browser
