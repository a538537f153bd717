#include "skin/skin_resource.h"

#include <cstdint>

// The assembler pulls the archive in whole, so that a skin of any size costs no compile time
// and no generated source. The build names the archive in LUMAT_SKIN_ZIP_PATH and rebuilds
// this file whenever the archive changes.
static_assert(sizeof(size_t) == sizeof(uint64_t), "lumat_skin_zip_size is emitted as .quad");

__asm__(
    ".pushsection .rodata.lumat_skin_zip, \"a\", @progbits\n"
    ".global lumat_skin_zip\n"
    ".type lumat_skin_zip, @object\n"
    ".balign 16\n"
    "lumat_skin_zip:\n"
    ".incbin \"" LUMAT_SKIN_ZIP_PATH
    "\"\n"
    "lumat_skin_zip_end:\n"
    ".size lumat_skin_zip, lumat_skin_zip_end - lumat_skin_zip\n"
    ".global lumat_skin_zip_size\n"
    ".type lumat_skin_zip_size, @object\n"
    ".balign 8\n"
    "lumat_skin_zip_size:\n"
    ".quad lumat_skin_zip_end - lumat_skin_zip\n"
    ".size lumat_skin_zip_size, 8\n"
    ".popsection\n");
