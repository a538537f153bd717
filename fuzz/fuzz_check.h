#pragma once

// What the harnesses share. A harness calls the parser the way the client does, and checks
// the properties the parser promises with FUZZ_CHECK: a broken promise stops the fuzzer and
// keeps the input, like a crash or a sanitizer report does.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", #condition, __FILE__, \
                         __LINE__);                                                        \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace lumat::fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Takes the first byte off the input as a choice for the harness (0 when there is none).
inline uint8_t TakeByte(std::string_view& input) {
    if (input.empty())
        return 0;
    auto byte = static_cast<uint8_t>(input.front());
    input.remove_prefix(1);
    return byte;
}

}  // namespace lumat::fuzz
