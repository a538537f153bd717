#pragma once

// The skin archive linked into the program: every window layout and image, packed by the
// build (skin/CMakeLists.txt) into a ZIP whose entries are encrypted with the traditional
// PKWARE scheme under kSkinArchivePassword. The archive's root mirrors the program's
// folder: layouts and their images under "skin/", shared pictures under "default/".

#include <stddef.h>

extern "C" const unsigned char lumat_skin_zip[];
extern "C" const size_t lumat_skin_zip_size;

namespace lumat::skin {

// The password of the skin archive, and of the toolbox package, which is written in the
// same resource format. The build reads it from this line to pack the archive.
inline constexpr char kSkinArchivePassword[] = "kfw7272h4pqrs@mn";

}  // namespace lumat::skin
