// Decoding of replies that arrive in pieces (net/chunk_text.h) and the decoders under it
// (platform/codepage.h): wherever the network cuts a reply, its text must be the same.

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/chunk_text.h"
#include "platform/codepage.h"

using namespace lumat;

namespace {

// Cuts bytes into pieces of 0 to 15 bytes, the lengths taken from a seed.
std::vector<std::string_view> Pieces(std::string_view bytes, uint32_t seed) {
    std::vector<std::string_view> pieces;
    while (!bytes.empty()) {
        seed = seed * 1103515245u + 12345u;
        size_t length = std::min<size_t>((seed >> 16) % 16, bytes.size());
        pieces.push_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return pieces;
}

bool IsScalarValue(wchar_t c) {
    auto value = static_cast<uint32_t>(c);
    return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::Bytes(data, size);
    const uint32_t seed = fuzz::TakeByte(input) | (fuzz::TakeByte(input) << 8);
    const std::vector<std::string_view> pieces = Pieces(input, seed);

    const std::wstring utf8Whole = platform::Utf8ToWide(input);
    const std::wstring ansiWhole = platform::AnsiToWide(input);
    const std::string toAnsiWhole = platform::Utf8ToAnsi(input);
    net::WideDecodeStream utf8(true);
    net::WideDecodeStream ansi(false);
    net::Utf8ToAnsiStream toAnsi;
    std::wstring utf8Pieces, ansiPieces;
    std::string toAnsiPieces;
    for (std::string_view piece : pieces) {
        utf8Pieces += utf8.Convert(piece);
        ansiPieces += ansi.Convert(piece);
        toAnsiPieces += toAnsi.Convert(piece);
    }
    utf8Pieces += utf8.Finish();
    ansiPieces += ansi.Finish();
    toAnsiPieces += toAnsi.Finish();
    FUZZ_CHECK(utf8Pieces == utf8Whole);
    FUZZ_CHECK(ansiPieces == ansiWhole);
    FUZZ_CHECK(toAnsiPieces == toAnsiWhole);

    // The UTF-8 decoder yields Unicode scalar values only, and well-formed input (nothing
    // replaced) encodes back to the same bytes.
    for (wchar_t c : utf8Whole) FUZZ_CHECK(IsScalarValue(c));
    if (utf8Whole.find(L'\xFFFD') == std::wstring::npos)
        FUZZ_CHECK(platform::WideToUtf8(utf8Whole) == input);
    return 0;
}
