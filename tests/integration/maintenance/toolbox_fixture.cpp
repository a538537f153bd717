/*
 * Builds what the toolbox tests serve: a skin XML with one list row per tool, that XML zipped with
 * extra files under the skin archive password, a shell script that acts as an installer, and a
 * loopback server whose replies can be changed while it runs. ToolboxServer picks each reply from
 * the request line alone: redirects first, then the version page, then the package, then
 * installers under /download/, and 404 for anything else. The setters and Answer share one mutex,
 * so a test can change a reply while the server thread is answering requests.
 */
#include "toolbox_fixture.h"

#include "devstore/server/zip_util.h"
#include "skin/skin_resource.h"

namespace lumat::test {

namespace {

// Escapes &, <, > and the double quote, enough for text placed inside the double-quoted attributes
// built below.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Wraps the text in single quotes and turns each quote inside it into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// The list's userdata maps each state to a button caption. Each row carries its props in userdata,
// plus a button and a hidden progress bar.
std::string ToolboxSkinXml(const std::vector<ToolRow>& rows) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Window size=\"320,300\">\n"
        "  <VerticalLayout bkcolor=\"#FFFFFFFF\" bordersize=\"1\" bordercolor=\"#FF999999\">\n"
        "    <Label text=\"Tools\" height=\"30\" padding=\"10,0,0,0\"/>\n"
        "    <List name=\"list\" userdata=\"open=Open;get=Get;learn=Learn;installing=Installing\" "
        "header=\"hidden\">\n";
    for (const ToolRow& row : rows)
        xml += "      <ListContainerElement height=\"56\" userdata=\"" + XmlEscape(row.props) +
               "\">\n"
               "        <Label text=\"" +
               XmlEscape(row.name) +
               "\" padding=\"10,0,0,0\"/>\n"
               "        <VerticalLayout width=\"100\" padding=\"0,12,10,12\">\n"
               "          <Button name=\"button\" height=\"32\" bkcolor=\"#FFDDE6FF\" "
               "disabledtextcolor=\"#FF999999\"/>\n"
               "          <Progress name=\"progress\" visible=\"false\" height=\"10\" "
               "padding=\"0,11,0,11\" min=\"0\" max=\"100\" value=\"0\" bkcolor=\"#FFE5E7EB\" "
               "forecolor=\"#FF2F6BFF\"/>\n"
               "        </VerticalLayout>\n"
               "      </ListContainerElement>\n";
    xml += "    </List>\n  </VerticalLayout>\n</Window>\n";
    return xml;
}

// skin.xml comes first, then the extra entries in the map's key order, all zipped with the skin
// archive password.
std::string ToolboxPackage(const std::vector<ToolRow>& rows,
                           const std::map<std::string, std::string>& extra) {
    std::vector<devstore::ZipEntry> entries{{"skin.xml", ToolboxSkinXml(rows)}};
    for (const auto& [name, bytes] : extra) entries.push_back({name, bytes});
    return devstore::MakeZip(entries, skin::kSkinArchivePassword);
}

// The script creates dest and writes an executable there that appends "opened" to dest/opened.txt.
// It then appends a REGEDIT4 entry setting Software\key's Path to dest to the file named by
// LUMAT_MACHINE_HIVE. Because of set -eu, an unset variable or a failing step ends the script.
// extraLines is appended as it stands.
std::string ScriptInstaller(const std::filesystem::path& dest, const std::string& key,
                            const std::string& exe, const std::string& extraLines) {
    return "#!/bin/sh\n"
           "set -eu\n"
           "dest=" +
           ShellQuote(dest.string()) +
           "\n"
           "mkdir -p \"$dest\"\n"
           "printf '#!/bin/sh\\necho opened >> \"%s/opened.txt\"\\n' \"$dest\" > \"$dest/" +
           exe +
           "\"\n"
           "chmod +x \"$dest/" +
           exe +
           "\"\n"
           "printf 'REGEDIT4\\n\\n[Software\\\\%s]\\n\"Path\"=\"%s\"\\n' " +
           ShellQuote(key) + " \"$dest\" >> \"$LUMAT_MACHINE_HIVE\"\n" + extraLines;
}

// The server calls back into Answer for each request, so this object has to outlive server_.
ToolboxServer::ToolboxServer()
    : server_([this](const std::string& request) { return Answer(request); }) {}

void ToolboxServer::SetVersion(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    version_ = std::move(text);
}

void ToolboxServer::SetPackage(std::string bytes) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
}

void ToolboxServer::SetInstaller(const std::string& name, Script script) {
    std::lock_guard lock(mutex_);
    installers_[name] = std::move(script);
}

// Wraps the body in a single 200 reply.
void ToolboxServer::SetInstaller(const std::string& name, const std::string& body) {
    SetInstaller(name, Script{Send(HttpReply(body))});
}

void ToolboxServer::SetRedirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(mutex_);
    redirects_[path] = location;
}

std::vector<std::string> ToolboxServer::RequestLines() {
    std::vector<std::string> lines;
    for (const std::string& request : server_.requests())
        lines.push_back(request.substr(0, request.find("\r\n")));
    return lines;
}

size_t ToolboxServer::Count(const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : RequestLines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// Holds the mutex for the whole choice, so a reply never mixes settings from before and after a
// change.
Script ToolboxServer::Answer(const std::string& request) {
    std::lock_guard lock(mutex_);
    const std::string line = request.substr(0, request.find("\r\n"));
    // The trailing space in the match means the path must be the whole request target.
    // "/lumat/toolbox.zip" therefore does not match "/lumat/toolbox.zip?v=2".
    auto target = [&](const std::string& path) { return line.rfind("GET " + path + " ", 0) == 0; };
    for (const auto& [path, location] : redirects_)
        if (target(path))
            return {Send(HttpReply("", "302 Found", "Location: " + location + "\r\n"))};
    // An unset version or an empty package falls through to the 404 at the end.
    if (target("/lumat/version.html") && version_)
        return {Send(HttpReply(*version_, "200 OK", "Content-Type: text/html\r\n"))};
    if (target("/lumat/toolbox.zip") && !package_.empty())
        return {Send(HttpReply(package_, "200 OK", "Content-Type: application/zip\r\n"))};
    for (const auto& [name, script] : installers_)
        if (target("/download/" + name))
            return script;
    return {Send(HttpReply("", "404 Not Found"))};
}

}  // namespace lumat::test
