#pragma once

// The template documents themselves: small but complete Office Open XML packages
// (presentations, word-processing documents and workbooks) that office programs open,
// with content that fits each template's title and look.

#include <string>
#include <vector>

#include "devstore/server/catalog.h"
#include "devstore/server/zip_util.h"

namespace lumat::devstore {

// The package parts of a template, in archive order ([Content_Types].xml first). With
// largeMedia the content types also declare the ".bin" media the large variant carries.
std::vector<ZipEntry> OfficeParts(const Template& t, bool largeMedia);

// Where a large template keeps its media inside the package.
std::string LargeMediaName(const Template& t);

// Escapes text for XML content and attribute values.
std::string XmlEscape(const std::string& text);

}  // namespace lumat::devstore
