#include "net/chunk_text.h"

#include "platform/codepage.h"

namespace lumat::net {

namespace {

// How many bytes a UTF-8 sequence with this lead byte has; 0 for a byte that cannot lead.
size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Splits pending + piece into the part to convert now and the tail to keep.
template <typename PrefixRule>
std::string TakeComplete(std::string& pending, std::string_view piece, PrefixRule rule) {
    pending.append(piece);
    size_t complete = rule(pending);
    std::string ready = pending.substr(0, complete);
    pending.erase(0, complete);
    return ready;
}

}  // namespace

size_t CompleteUtf8Prefix(std::string_view bytes) {
    // A character is at most four bytes long, so only the last three bytes can belong to
    // an unfinished one.
    size_t size = bytes.size();
    size_t earliest = size > 3 ? size - 3 : 0;
    for (size_t i = size; i > earliest; --i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i - 1]);
        if (IsContinuation(byte))
            continue;
        size_t length = Utf8SequenceLength(byte);
        // A lead byte whose sequence would run past the end is the unfinished tail.
        if (length > 1 && (i - 1) + length > size)
            return i - 1;
        return size;
    }
    return size;
}

size_t CompleteAnsiPrefix(std::string_view bytes) {
    // Walks the characters as AnsiToWide reads them: a lead byte takes its next byte only
    // when the two make a character; otherwise it stands alone and the next byte starts
    // afresh. Pairing a lead with whatever follows would put the cut inside a character of
    // the whole text ("A2 A0 | 41" against "A2 | A0 41").
    size_t i = 0;
    while (i < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x81 || byte == 0xFF) {
            ++i;
        } else if (i + 1 == bytes.size()) {
            return i;
        } else {
            i += platform::IsAnsiCharacterPair(byte, static_cast<unsigned char>(bytes[i + 1])) ? 2
                                                                                               : 1;
        }
    }
    return bytes.size();
}

std::string Utf8ToAnsiStream::Convert(std::string_view piece) {
    return platform::Utf8ToAnsi(TakeComplete(pending_, piece, CompleteUtf8Prefix));
}

std::string Utf8ToAnsiStream::Finish() {
    std::string rest;
    rest.swap(pending_);
    return platform::Utf8ToAnsi(rest);
}

std::wstring WideDecodeStream::Convert(std::string_view piece) {
    if (utf8_)
        return platform::Utf8ToWide(TakeComplete(pending_, piece, CompleteUtf8Prefix));
    return platform::AnsiToWide(TakeComplete(pending_, piece, CompleteAnsiPrefix));
}

std::wstring WideDecodeStream::Finish() {
    std::string rest;
    rest.swap(pending_);
    return utf8_ ? platform::Utf8ToWide(rest) : platform::AnsiToWide(rest);
}

}  // namespace lumat::net
