#include "browser/page_command.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "platform/codepage.h"

namespace lumat::browser {

namespace {

// The text of a string member; a missing member, or one of another type, reads as empty.
std::string StringMember(const Json::Value& root, const char* name) {
    const Json::Value& member = root[name];
    return member.isString() ? member.asString() : std::string();
}

std::optional<PageCommand> ReadCommand(const std::wstring& text) {
    const std::string narrow = platform::WideToAnsi(text);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    if (!reader->parse(narrow.data(), narrow.data() + narrow.size(), &root, nullptr))
        return std::nullopt;
    if (!root.isObject() || !root.isMember("action") || !root["action"].isString())
        return std::nullopt;
    PageCommand command;
    command.action = root["action"].asString();
    if (command.action == "down") {
        command.url = StringMember(root, "url");
        command.title = platform::AnsiToWide(StringMember(root, "title"));
    } else if (command.action == "showmsg") {
        command.text = platform::AnsiToWide(StringMember(root, "text"));
    } else if (command.action == "deletedoc") {
        const Json::Value& id = root["id"];
        if (id.isNull())
            command.documentId = 0;
        else if (id.isInt())
            command.documentId = id.asInt();
    }
    return command;
}

}  // namespace

std::optional<PageCommand> ParsePageCommand(const std::wstring& text) {
    try {
        return ReadCommand(text);
    } catch (const std::exception&) {
        // The reader throws when arrays or objects nest past its depth limit (and memory
        // can run out): a text it cannot read is no command.
        return std::nullopt;
    }
}

}  // namespace lumat::browser
