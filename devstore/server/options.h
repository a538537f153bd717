#pragma once

// The command line of lumat-devstore.

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumat::devstore {

struct Options {
    std::filesystem::path stateDir = "devstore-state";
    std::filesystem::path serversIni;  // empty: no servers.ini is written
    int portBase = 0;                  // 0: every role takes a free port
    std::string updateVersion = "1.0.1";
    std::string toolboxVersion = "1.0.0";
    // A file served as the client's installer instead of the built-in demo script (a
    // client package built with a newer version); empty: the script.
    std::filesystem::path updateInstaller;
    // Bytes per second for the large template files, so that a download shows progress
    // and can be cancelled; 0 sends them as fast as the loopback allows.
    uint64_t largeFileRate = 16ull << 20;
    std::string fixedSmsCode;  // empty: a random code per request
    bool quiet = false;
    bool help = false;
};

// Fills options from argv. Returns false with a message for an unknown option, a missing
// value or a value out of range.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

std::string HelpText();

}  // namespace lumat::devstore
