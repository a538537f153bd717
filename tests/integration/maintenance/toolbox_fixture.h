#pragma once

// What the toolbox's tests share: a toolbox server on loopback (version file, package and
// installers, each answered as the test sets, every request line kept), packages written as
// the real ones are (a password-protected ZIP with skin.xml and its rows), and script
// installers that record their Path in the machine hive as a real tool's installer does.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "integration/net/script_server.h"

namespace lumat::test {

// One row of a test package.
struct ToolRow {
    std::string name;   // the row's label
    std::string props;  // the row's property text
};

// skin.xml of a package: a list with the caption table and one row per tool, each with a
// "button" and a hidden "progress".
std::string ToolboxSkinXml(const std::vector<ToolRow>& rows);

// The package: a ZIP encrypted with the archive password holding skin.xml and any extra
// entries (name -> bytes), stored under exactly the names given.
std::string ToolboxPackage(const std::vector<ToolRow>& rows,
                           const std::map<std::string, std::string>& extra = {});

// A script installer: it creates <dest> with an executable <exe> that appends "opened" to
// <dest>/opened.txt, writes "Path" = <dest> under Software\<key> of the machine hive named
// by LUMAT_MACHINE_HIVE, and then runs the extra shell lines.
std::string ScriptInstaller(const std::filesystem::path& dest, const std::string& key,
                            const std::string& exe, const std::string& extraLines = "");

class ToolboxServer {
  public:
    ToolboxServer();

    void SetVersion(std::optional<std::string> text);
    void SetPackage(std::string bytes);
    void SetInstaller(const std::string& name, Script script);
    void SetInstaller(const std::string& name, const std::string& body);
    // Answers GET path with "302 Found" and this Location, ahead of anything else.
    void SetRedirect(const std::string& path, const std::string& location);
    // The request lines received, in order.
    std::vector<std::string> RequestLines();
    size_t Count(const std::string& requestLinePrefix);
    std::wstring Base() const { return L"http://127.0.0.1:" + std::to_wstring(server_.port()); }
    int Port() const { return server_.port(); }

  private:
    Script Answer(const std::string& request);

    std::mutex mutex_;
    std::optional<std::string> version_;
    std::string package_;
    std::map<std::string, Script> installers_;
    std::map<std::string, std::string> redirects_;
    ScriptServer server_;  // last: its threads call Answer, so it goes first
};

}  // namespace lumat::test
