#pragma once

// Starting the installation of a Debian package the client downloaded (its own new
// version). The desktop's installer application for packages is preferred, as double-
// clicking the file would do; where the desktop registers none, the package is installed
// through pkexec, which asks for the administrator's password itself.

#include <filesystem>
#include <string>
#include <vector>

namespace lumat::platform {

// The content type the desktop's installer applications register for.
inline constexpr char kDebianPackageType[] = "application/vnd.debian.binary-package";

// Starts the installation of the package and returns at once: with the desktop's default
// application for kDebianPackageType when one is registered and starts, otherwise with the
// command of PackageInstallCommand. The handler is chosen by the content type, not by the
// file's name, so a package saved under another extension opens the same way. True when
// something was started; nothing is waited for.
bool OpenPackageInstaller(const std::filesystem::path& package);

// The command that installs a package file when no desktop handler exists:
// "pkexec dpkg -i <absolute path>" (dpkg takes the file whatever its name ends with).
std::vector<std::string> PackageInstallCommand(const std::filesystem::path& package);

}  // namespace lumat::platform
