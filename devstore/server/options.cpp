/*
 * Turns the command line into an Options value one argument at a time, leaving every field it does
 * not meet at its default. ParseOptions stops at the first bad argument and returns false with a
 * message in error, and options may then already hold the fields parsed before it. Two local
 * helpers check numbers and version text. HelpText returns the usage text that describes the same
 * options and checks.
 */
#include "devstore/server/options.h"

#include <charconv>
#include <filesystem>
#include <string_view>

namespace lumat::devstore {

namespace {

// Accepts only decimal digits that cover the whole text, with no sign, spaces or trailing
// characters, and a value no more than max. An empty text or an overflowing value makes from_chars
// report an error. out changes only on success.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t& out) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max)
        return false;
    out = value;
    return true;
}

// A version is 1 to 32 characters, each a digit or a dot. Where the dots sit is not checked, so
// "1..2" or "." pass.
bool IsVersionText(std::string_view text) {
    if (text.empty() || text.size() > 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.'))
            return false;
    return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    // Starts at 1 to skip the program name. A later option overwrites an earlier one of the same
    // name.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--quiet") {
            options.quiet = true;
            continue;
        }
        // Every other option takes a value, either as the next word or after "=".
        std::string_view name = arg;
        std::string_view value;
        bool hasValue = false;
        // Only long options split at '=': "--port-base=9000" gives name "--port-base" and value
        // "9000", while "-x=1" stays whole and is reported as unknown. An empty value after '='
        // still counts as given.
        if (auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // Supplies the value: the part after '=' when present, otherwise the next argv word.
        // Advancing i consumes that word so the loop skips it. The next word is taken even when it
        // starts with "--".
        auto take = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        uint64_t number = 0;
        if (name == "--state") {
            if (!take())
                return false;
            if (value.empty()) {
                error = "--state needs a folder";
                return false;
            }
            options.stateDir = std::string(value);
        } else if (name == "--write-servers-ini") {
            if (!take())
                return false;
            options.serversIni = std::string(value);
        } else if (name == "--port-base") {
            if (!take())
                return false;
            // The upper bound 65527 keeps the seven ports N to N+6 within 65535. 0 keeps free
            // ports, and 1 to 1023 are rejected.
            if (!ParseNumber(value, 65535 - 8, number) || (number != 0 && number < 1024)) {
                error = "--port-base takes 0 or a port from 1024 to 65527";
                return false;
            }
            options.portBase = static_cast<int>(number);
        } else if (name == "--update-version" || name == "--toolbox-version") {
            if (!take())
                return false;
            if (!IsVersionText(value)) {
                error = std::string(name) + " takes digits and dots, like 1.0.1";
                return false;
            }
            (name == "--update-version" ? options.updateVersion : options.toolboxVersion) =
                std::string(value);
        } else if (name == "--update-installer") {
            if (!take())
                return false;
            std::error_code ec;
            // The error_code overload does not throw. A missing path or a folder fails here. The
            // file is only checked now, not opened.
            if (value.empty() || !std::filesystem::is_regular_file(value, ec)) {
                error = "--update-installer takes an existing file";
                return false;
            }
            options.updateInstaller = std::string(value);
        } else if (name == "--large-file-rate") {
            if (!take())
                return false;
            if (!ParseNumber(value, 4096, number)) {
                error = "--large-file-rate takes MiB per second from 0 to 4096";
                return false;
            }
            // MiB to bytes: shifting by 20 multiplies by 1048576, so 16 gives 16777216, the
            // default. 4096 gives 4 GiB, well within uint64_t.
            options.largeFileRate = number << 20;
        } else if (name == "--sms-code") {
            if (!take())
                return false;
            // Exactly six characters, each a decimal digit.
            if (value.size() != 6 ||
                value.find_first_not_of("0123456789") != std::string_view::npos) {
                error = "--sms-code takes six digits";
                return false;
            }
            options.fixedSmsCode = std::string(value);
        } else {
            // Also reached for "--help=x" or "--quiet=1", since those two are matched only as
            // whole arguments.
            error = "unknown option " + std::string(arg) + " (see --help)";
            return false;
        }
    }
    return true;
}

// A raw string literal, so the text prints exactly as laid out. It describes the ranges checked in
// ParseOptions, so the two change together.
std::string HelpText() {
    return R"(Usage: lumat-devstore [options]

A local stand-in for every server the Lumat client talks to, on 127.0.0.1 only:
the store's web pages, the store API (HTTPS with its own certificate authority),
statistics, update, toolbox, feedback and customer service. Each role listens on
its own port. The program prints one line "ready" when every role serves, logs
one line per request, prints SMS verification codes, and runs until SIGINT or
SIGTERM.

Options:
  --state DIR              Folder for accounts, points, VIP periods, invitation
                           codes, favorites, downloads, statistics reports,
                           uploads and the certificate authority (ca.pem).
                           Created when missing. Default: ./devstore-state
  --write-servers-ini FILE Write the client's servers.ini there: [Servers] with
                           Store, Api, Stats, Update, Toolbox, Feedback, Service
                           as full base URLs, and [Tls] CaFile with the
                           authority's certificate.
  --port-base N            Listen on ports N to N+6 (Store, Api, Stats, Update,
                           Toolbox, Feedback, Service) instead of free ports.
  --update-version V       Version announced by /windows/newversion.htm.
                           Default: 1.0.1
  --update-installer FILE  Serve this file as /windows/LUMATSetup.exe (a client
                           package built with the version given by
                           --update-version) instead of the demo script.
  --toolbox-version V      Version announced by /<channel>/version.html.
                           Default: 1.0.0
  --large-file-rate M      Send the large template files at M MiB per second so
                           that progress and cancel can be seen; 0 for no limit.
                           Default: 16
  --sms-code CODE          Answer every SMS request with this six-digit code
                           instead of a random one (for scripted tests).
  --quiet                  Do not log requests.
  -h, --help               Show this text.

Test aid: GET /devstore/last-sms?phone=N on the API role answers the last code
sent to that phone, and POST /devstore/revoke?user_id=N ends the sessions of that
user (its next user-info request is told it was logged out).
)";
}

}  // namespace lumat::devstore
