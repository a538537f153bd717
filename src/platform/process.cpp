/*
 * Starts child programs with posix_spawnp and collects their exit status. SpawnProgram returns the
 * child's pid; StartDetached gives that pid to a detached thread that reaps it, and WaitForProcess
 * lets one caller reap it instead, woken by the process's end or by the cancel token. A pid can be
 * reaped only once; a later waitpid on it fails.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

extern char** environ;

namespace lumat::platform {

namespace {

std::vector<char*> MakeArgv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // Holds pointers into program and args, so it is usable only while those strings live
    // unchanged.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A killed child reports 128 plus the signal number, e.g. 137 for signal 9; a status that is
    // neither an exit nor a signal gives -1.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

pid_t SpawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const std::string path = program.string();
    std::vector<char*> argv = MakeArgv(path, args);
    pid_t pid = -1;
    if (posix_spawnp(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    pid_t pid = SpawnProgram(program, args);
    if (pid < 0)
        return false;
    // Someone has to collect the exit status, or the ended program stays as a zombie for as
    // long as the client runs.
    std::thread([pid] {
        int status = 0;
        // Retries only when a signal interrupts the wait; any other error ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

ProcessWait WaitForProcess(pid_t pid, const CancelToken& cancel, int* exitCode) {
    if (pid <= 0)
        return ProcessWait::Failed;
    auto reaped = [&](bool block) -> std::optional<ProcessWait> {
        int status = 0;
        pid_t got;
        do {
            got = waitpid(pid, &status, block ? 0 : WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return ProcessWait::Failed;
        if (got == 0)
            return std::nullopt;
        if (exitCode != nullptr)
            *exitCode = ExitCodeOf(status);
        return ProcessWait::Exited;
    };

    // A process descriptor becomes readable when the process ends, so the wait is one poll
    // beside the cancel's descriptor, with no timer.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        CancelWakeFd wake(cancel);
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake.Fd(), POLLIN, 0}};
        for (;;) {
            // Checked before each poll, so a cancel made before the wait began returns at once,
            // and a wake on the cancel's descriptor brings the loop back here.
            if (cancel.IsCancelled()) {
                close(pidfd);
                return ProcessWait::Cancelled;
            }
            int n = poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            // Any other poll error leaves the descriptor path and falls back to the 50 ms loop
            // below.
            if (n < 0)
                break;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                close(pidfd);
                return reaped(true).value_or(ProcessWait::Failed);
            }
        }
        close(pidfd);
    }
    // Kernels without process descriptors: look every 50 ms.
    for (;;) {
        // The exit is looked for before the cancel, so a child that has ended is reported as
        // Exited even when the token is also cancelled.
        if (auto result = reaped(false))
            return *result;
        if (cancel.IsCancelled())
            return ProcessWait::Cancelled;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> SplitCommandLine(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            // A quote also starts a word, so an empty pair of quotes gives an empty word, and an
            // unclosed quote keeps the rest of the text, blanks included, as one word.
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

}  // namespace lumat::platform
