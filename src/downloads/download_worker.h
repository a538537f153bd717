#pragma once

// The transfer behind the download dialog: one file fetched with libcurl into a working
// file, on whatever thread calls it (the dialog runs it on a worker thread of its own).

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/cancel.h"

namespace lumat::downloads {

// The process's one stop flag: 0 lets a transfer go on, any other value ends it. The
// dialog clears it before it starts its worker and sets it to -2 to stop it. A transfer
// also watches a cancel token, which ends it at once even while it waits on a silent
// server; the flag is what the transfer asks between the pieces it writes.
std::atomic<int>& DownloadStopFlag();

// What RunTemplateTransfer reports instead of a percentage while the server has not said
// how long the file is: the bar should show activity.
inline constexpr int kProgressUnknown = -1;

struct TransferJob {
    std::string url;                 // http or https; redirects are not followed
    std::filesystem::path tempPath;  // the working file, emptied first
    std::filesystem::path caFile;    // an extra CA (servers.ini); empty: the system's alone
};

enum class TransferOutcome {
    Complete,  // the whole body of a 2xx answer is in the working file
    Failed,    // network failure, an answer other than 2xx, or the file could not be written
    Stopped,   // the stop flag or the token ended it
};

// Called on the transferring thread with the percentage done (0 to 100) each time it
// changes, or with kProgressUnknown once when the first bytes arrive without a known total.
using ProgressReport = std::function<void(int percent)>;

// Fetches job.url into job.tempPath. A working file left over from an earlier, interrupted
// run is emptied first, so it can never end up as the front of this one. Nothing of an
// answer outside 2xx is written: its error page never becomes the document. The working
// file stays in place whatever the outcome; removing it is the caller's part.
TransferOutcome RunTemplateTransfer(const TransferJob& job, const platform::CancelToken& cancel,
                                    const ProgressReport& report);

}  // namespace lumat::downloads
