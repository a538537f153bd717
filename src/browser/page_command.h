#pragma once

// Reading the command text a store page sends through the bridge (wke_callback.h): a JSON
// object whose string member "action" names the command, with the members that command
// reads. Kept apart from the bridge so that it can be tested and fuzzed without windows.

#include <optional>
#include <string>

namespace lumat::browser {

// One command as a page sent it.
struct PageCommand {
    std::string action;  // the command word, compared exactly by the bridge
    // "down": the url member as received (in CP936, as the download goes on with it) and
    // the title member converted from CP936. A missing or non-text member reads as empty.
    std::string url;
    std::wstring title;
    // "showmsg": the text member converted from CP936; empty when missing or not a text.
    std::wstring text;
    // "deletedoc": the id member; 0 when it is missing, nullopt when it is of another type
    // (a text, a fraction, a number out of range) and so names no document.
    std::optional<int> documentId;
};

// Converts the text to CP936 and reads it as JSON. nullopt when it is not JSON (nesting
// past the reader's depth limit included), its root is not an object, or it has no string
// action; only the first JSON value of the text is read. Never throws: the text comes from
// a web page, and nothing may escape into the engine's callback.
std::optional<PageCommand> ParsePageCommand(const std::wstring& text);

}  // namespace lumat::browser
