#include "platform/guid.h"

#include <uuid/uuid.h>

namespace lumat::platform {

bool CreateGuid(Guid& out) {
    uuid_t raw;
    uuid_generate_random(raw);
    // A uuid's first three fields are big-endian on the wire; a GUID keeps them as numbers.
    out.data1 =
        (uint32_t(raw[0]) << 24) | (uint32_t(raw[1]) << 16) | (uint32_t(raw[2]) << 8) | raw[3];
    out.data2 = static_cast<uint16_t>((raw[4] << 8) | raw[5]);
    out.data3 = static_cast<uint16_t>((raw[6] << 8) | raw[7]);
    for (int i = 0; i < 8; ++i) out.data4[i] = raw[8 + i];
    return true;
}

}  // namespace lumat::platform
