#pragma once

// The record of downloaded documents: per signed-in user, where each downloaded template
// was saved, so that asking for it again opens the local copy, and so that a document the
// user deletes from the store's downloads page is deleted from disk too. It is the INI
// file "LM_template/downloaded.ini" in the data folder: one section per user id text (the
// empty name before any user record was fetched), one key per document id, the saved path
// as value.
//
// The INI reader trims blanks, strips quotes, matches names without regard to case and
// splits lines and sections on characters a file name may hold, so names and paths are
// written in a form it gives back exactly. A user id or document id made of digits,
// lower-case ASCII letters, ".", "_" and "-" is written as it is; any other id is written
// as "%" and the hexadecimal digits of its UTF-8 bytes. An absolute path of printable
// UTF-8 without a trailing blank is written as it is, as the client has always written
// them; any other path is written as "%" followed by its bytes, with blanks, control
// bytes, bytes above 0x7E and "%" itself as "%XX". A plain path starts with "/", so the
// two forms cannot be mistaken for each other, and entries written before stay readable.

#include <filesystem>
#include <string>

#include "app/app_paths.h"
#include "net/api_request.h"
#include "platform/cancel.h"

namespace lumat::documents {

// The longest path a lookup returns, in characters (a buffer of 260 with its terminator).
inline constexpr size_t kMaxRecordedPathChars = 259;

// The template folder "LM_template" in the data folder, and the record file in it.
std::filesystem::path TemplateFolder(const std::filesystem::path& dataDir);
std::filesystem::path DownloadRecordFile(const std::filesystem::path& dataDir);

// Records that the user's document was saved at savedPath; a later download of the same
// document overwrites the entry. Failures are ignored; an id that cannot be written so that
// it reads back as itself is not recorded.
void RecordDownload(const std::wstring& userIdText, const std::wstring& documentId,
                    const std::filesystem::path& savedPath,
                    const std::filesystem::path& dataDir = app::AppPaths::Get().dataDir);

// The recorded path, or empty when there is none. A recorded path longer than
// kMaxRecordedPathChars is not returned cut short (a cut path could name another file,
// which the delete command would then remove): it counts as no record, so the template
// is simply fetched again.
std::filesystem::path LookupDownload(
    const std::wstring& userIdText, const std::wstring& documentId,
    const std::filesystem::path& dataDir = app::AppPaths::Get().dataDir);

// Removes the document's entry from the user's section. Failures are ignored.
void ForgetDownload(const std::wstring& userIdText, const std::wstring& documentId,
                    const std::filesystem::path& dataDir = app::AppPaths::Get().dataDir);

// Asks the store API to delete the user's download entry of the document
// ("/api/user/deleteDownLoad?document_id=<id>"). True only when a reply came, it is JSON
// and its code is 1. Cancelling the token ends the request at once, as a failure.
bool DeleteServerDownload(int documentId);
bool DeleteServerDownload(int documentId, const std::wstring& apiBase,
                          const std::filesystem::path& caFile,
                          const platform::CancelToken& cancel = {});

}  // namespace lumat::documents
