// The store API's reply envelope (net/api_call.h): every API reply is read through it.

#include "fuzz/fuzz_check.h"
#include "net/api_call.h"

using namespace lumat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body = fuzz::Bytes(data, size);
    // The first byte picks the parse options (bit 0 UTF-8, bit 1 leading brace) and is removed, so
    // a one-byte input parses an empty body.
    const uint8_t flags = fuzz::TakeByte(body);
    const bool utf8 = (flags & 1) != 0;
    const bool requireLeadingBrace = (flags & 2) != 0;

    net::ApiReply reply = net::ApiReply::Parse(body, utf8, requireLeadingBrace);
    FUZZ_CHECK((reply.status() == net::ApiReply::Status::NoReply) == body.empty());
    FUZZ_CHECK(!reply.ok() || (reply.hasCode() && reply.code() == 1));
    FUZZ_CHECK(reply.hasCode() || reply.code() == 0);
    // Results are discarded: each accessor only runs over what Parse kept, for the sanitizers to
    // watch.
    reply.errId();
    reply.Message();
    reply.DataInt("level");
    reply.DataUInt("vip_end");
    reply.DataBytes("token");
    reply.DataText("nickname");
    return 0;
}
