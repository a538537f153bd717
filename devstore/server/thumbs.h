#pragma once

// Thumbnails of the templates, drawn as SVG from each template's palette and layout, so
// that the store's grids look like previews of real documents without storing images.

#include <string>

#include "devstore/server/catalog.h"

namespace lumat::devstore {

std::string ThumbnailSvg(const Template& t);

// The head picture of an account: a PNG drawn from the user's id.
std::string AvatarPng(int userRecordId);

}  // namespace lumat::devstore
