#pragma once

#include <cstdint>
#include <string>

namespace lumat::platform {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

// A fresh random GUID (libuuid); false when none could be made.
bool CreateGuid(Guid& out);

}  // namespace lumat::platform
