// The fallback fetch's socket stage (net/fallback_fetch.h) reads what one receive from any
// server on the way got: a header, then a body of which it keeps one JSON object's text.

#include "fuzz/fuzz_check.h"
#include "net/fallback_fetch.h"

using namespace lumat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view received = fuzz::Bytes(data, size);
    if (received.size() > net::kSocketReceiveBytes)
        received = received.substr(0, net::kSocketReceiveBytes);
    const std::wstring text = net::SocketReplyText(received);
    // Only ever an object's text: it starts at a "{" (the last "}" may end up inside a
    // CP936 character when a lead byte comes before it).
    FUZZ_CHECK(text.empty() || text.front() == L'{');
    FUZZ_CHECK(text.size() <= received.size());
    return 0;
}
