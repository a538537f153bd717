#pragma once

// The toolbox the client offers: its list of companion tools, the package "toolbox.zip"
// (a password-protected ZIP holding the pop-up's layout skin.xml and its images), and the
// tools' installers.

#include <optional>
#include <string>
#include <vector>

namespace lumat::devstore {

// The archive password the client opens the package with.
inline constexpr char kToolboxPassword[] = "kfw7272h4pqrs@mn";

struct Tool {
    std::string key;  // ASCII name: icon file, web page, registry key
    std::string name;
    std::string description;
    bool web = false;          // a web page ("url") rather than a program
    std::string regedit;       // key under Software\ whose value Path is the install folder
    std::string exe;           // program file inside the installation folder
    std::string installer;     // file name below /download/
    std::string setupCommand;  // the installer's parameters
};

const std::vector<Tool>& Tools();
const Tool* FindTool(const std::string& key);

// The package for a store whose web server is at storeBase (web tools link there).
std::string BuildToolboxPackage(const std::string& storeBase);

// The installer of a tool by its file name, or nullopt.
std::optional<std::string> ToolInstaller(const std::string& fileName);

// The client's own installer, served by the update role.
std::string ClientInstaller(const std::string& version);

}  // namespace lumat::devstore
