/*
 * Starts the client program with the path of its control socket in the environment, asks it one
 * line per connection over that Unix socket, and polls its replies until a condition holds. Real
 * clicks, keys and window lookups go through xdotool in a shell, and screenshots through the
 * import command. The pid is the shared state: Wait sets it to -1 once the program is reaped, so
 * Alive and the destructor then leave the process alone.
 */
#include "client_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

// The spawned client gets a copy of this process's environment, including the variables the
// constructor sets just before the spawn.
extern char** environ;

namespace lumat::test {

namespace {

using Clock = std::chrono::steady_clock;

// Runs a shell command and returns its standard output; nothing when it failed.
std::optional<std::string> CommandOutput(const std::string& command) {
    // The deleter closes the pipe on the early return; release below hands it to a direct pclose
    // so its status can be checked.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return std::nullopt;
    std::string out;
    std::array<char, 256> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        out.append(buffer.data(), n);
    // pclose gives the shell's wait status, which is nonzero for a nonzero exit or a signal.
    int status = pclose(pipe.release());
    if (status != 0)
        return std::nullopt;
    return out;
}

// Wraps the text in single quotes for the shell and turns each embedded quote into '\'', so it's
// becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        // After the deadline pred is asked once more, so a condition that came true during the
        // last 50 ms sleep still counts.
        if (Clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::optional<ScreenPoint> ParsePoint(const std::string& text) {
    ScreenPoint point;
    if (std::sscanf(text.c_str(), "%d,%d", &point.x, &point.y) != 2)
        return std::nullopt;
    return point;
}

ClientProcess::ClientProcess(const std::filesystem::path& program,
                             const std::filesystem::path& socketPath)
    : socket_(socketPath) {
    std::filesystem::remove(socket_);
    // Only the spawned program sees this variable: it is unset right after the spawn, so later
    // child processes do not get it. NO_AT_BRIDGE stays set.
    setenv("LUMAT_TEST_CONTROL", socket_.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    // A failed spawn leaves pid_ at -1, so Alive is false and the destructor does nothing.
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        pid_ = -1;
    unsetenv("LUMAT_TEST_CONTROL");
}

ClientProcess::~ClientProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Wait resets pid_ when the program ended within 5 s; otherwise it is killed and reaped
        // with a blocking waitpid.
        Wait(5000);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
}

// Each request opens a new connection. The reply is read one byte at a time until a newline or end
// of stream, and the newline is not kept.
std::string ClientProcess::Ask(const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "";
    }
    std::string request = line + "\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return "";
    }
    std::string reply;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
    close(fd);
    return reply;
}

Json::Value ClientProcess::State() {
    Json::Value state;
    // On an empty or unparsable reply the value stays null, so WaitReady's isObject check fails
    // and keeps polling.
    Json::Reader().parse(Ask("state"), state);
    return state;
}

std::optional<ScreenPoint> ClientProcess::Where(const std::string& control) {
    return ParsePoint(Ask("where " + control));
}

std::optional<ScreenPoint> ClientProcess::PagePoint(const std::string& selector) {
    return ParsePoint(Ask("pagepoint " + selector));
}

bool ClientProcess::WaitReady(int timeoutMs) {
    return WaitFor([&] { return Alive() && State().isObject(); }, timeoutMs);
}

bool ClientProcess::WaitState(const std::function<bool(const Json::Value&)>& pred, int timeoutMs) {
    return WaitFor([&] { return pred(State()); }, timeoutMs);
}

bool ClientProcess::WaitForView(const std::string& view, const std::string& url, int timeoutMs) {
    return WaitState(
        [&](const Json::Value& s) { return s["views"][view]["ready"].asString() == url; },
        timeoutMs);
}

bool ClientProcess::Alive() {
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

int ClientProcess::Wait(int timeoutMs) {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
    if (!ended)
        return -1;
    pid_ = -1;
    // A death by signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RealClickAt(ScreenPoint point) {
    // --sync waits until the pointer has arrived, and the 0.2 s pause comes before the press.
    return std::system(("xdotool mousemove --sync " + std::to_string(point.x) + " " +
                        std::to_string(point.y) + " sleep 0.2 click 1")
                           .c_str()) == 0;
}

bool RealKeys(const std::string& xdotoolArguments) {
    return std::system(("xdotool " + xdotoolArguments).c_str()) == 0;
}

std::string FindWindowByTitle(const std::string& title) {
    // The ^ and $ anchors make the title match exact. The first output line is taken as the window
    // id when several windows match.
    std::optional<std::string> out = CommandOutput("xdotool search --onlyvisible --name " +
                                                   Quoted("^" + title + "$") + " 2>/dev/null");
    if (!out)
        return "";
    std::string id = out->substr(0, out->find('\n'));
    return id;
}

bool ActivateWindow(const std::string& windowId) {
    return !windowId.empty() &&
           std::system(("xdotool windowactivate --sync " + windowId + " 2>/dev/null").c_str()) == 0;
}

bool ScreenshotOfScreen(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    std::string command =
        "import -window root " + Quoted((folder / (name + ".png")).string()) + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace lumat::test
