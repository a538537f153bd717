#pragma once

// The names a template's download address gives: the file name the store serves it under,
// the document id the downloaded-documents record files it by, and the extension that
// chooses the Save As filter. The main window and the download dialog both read a URL
// through this one rule, so that what one records the other finds.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumat::documents {

// A download address is handled in a buffer of 512 characters with its terminator.
inline constexpr size_t kMaxTemplateUrlChars = 511;
// A file name fits a 256-character buffer with its terminator.
inline constexpr size_t kMaxTemplateFileNameChars = 255;

struct TemplateUrlParts {
    std::string fileName;    // after the last "/", up to the first "?" or "&"
    std::string documentId;  // the file name up to its last "_", or all of it
    std::string extension;   // after the file name's first ".", or all of it
};

// Nothing for an address longer than kMaxTemplateUrlChars, a file name longer than
// kMaxTemplateFileNameChars, or an empty file name (an address ending in "/" names no
// document: recording it would file every such download under one empty id).
std::optional<TemplateUrlParts> ParseTemplateUrl(std::string_view url);

}  // namespace lumat::documents
