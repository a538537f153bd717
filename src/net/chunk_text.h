#pragma once

// Conversions of text that arrives in pieces (network reads). A piece may end inside a
// multi-byte character; converting such a piece on its own would turn both halves of that
// character into replacement marks, so the unfinished tail is held back and joined to the
// start of the next piece. What is still held when the stream ends is converted as it is.

#include <string>
#include <string_view>

namespace lumat::net {

// The length of the longest prefix of bytes that ends on a whole UTF-8 character. Only a
// tail of a lead byte and fewer continuation bytes than it announces is left out; other
// invalid bytes count as whole, so they are never held. The cut is always a place where
// platform::Utf8ToWide starts a new sequence when it decodes the text whole, so decoding
// the pieces gives the same characters, U+FFFD marks included.
size_t CompleteUtf8Prefix(std::string_view bytes);

// The same for CP936 text, read from its first byte as the decoder reads it (see
// platform::IsAnsiCharacterPair): a lead byte (0x81 to 0xFE) at the very end is the only
// unfinished tail, because only the next byte tells whether the two make a character.
size_t CompleteAnsiPrefix(std::string_view bytes);

// UTF-8 pieces in, CP936 pieces out (characters CP936 lacks become "?").
class Utf8ToAnsiStream {
  public:
    // The CP936 text of every whole character that this piece completes.
    std::string Convert(std::string_view piece);
    // The held tail, converted; the stream is empty again afterwards.
    std::string Finish();

  private:
    std::string pending_;
};

// UTF-8 or CP936 pieces in, wide text out.
class WideDecodeStream {
  public:
    explicit WideDecodeStream(bool utf8) : utf8_(utf8) {}
    std::wstring Convert(std::string_view piece);
    std::wstring Finish();

  private:
    bool utf8_;
    std::string pending_;
};

}  // namespace lumat::net
