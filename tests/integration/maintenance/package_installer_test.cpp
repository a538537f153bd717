// Opening a downloaded package: with the desktop's handler for Debian packages when one is
// registered, else through pkexec. The handler and pkexec are scripts of the test that write
// down how they were called; each run is a fresh process with its own XDG folders and PATH.

#include "platform/package_installer.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_env.h"

extern char** environ;

namespace lumat::platform {
namespace {

class PackageInstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(applications_);
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(systemShare_);
        test::WriteFile(package_, "!<arch>\n");
    }

    void WriteScript(const std::filesystem::path& path, const std::string& label) {
        test::WriteFile(
            path, "#!/bin/sh\nprintf '%s\\n' \"" + label + " $*\" > '" + record_.string() + "'\n");
        chmod(path.c_str(), 0755);
    }
    void RegisterHandler() {
        WriteScript(env_.root() / "handler.sh", "handler");
        test::WriteFile(applications_ / "lumat-test-installer.desktop",
                        "[Desktop Entry]\nType=Application\nName=Package installer\nExec=" +
                            (env_.root() / "handler.sh").string() +
                            " %f\nMimeType=application/vnd.debian.binary-package;\n");
        // The index update-desktop-database keeps beside the files; GIO finds the handlers of
        // a type through it.
        test::WriteFile(applications_ / "mimeinfo.cache",
                        "[MIME Cache]\napplication/vnd.debian.binary-package="
                        "lumat-test-installer.desktop;\n");
    }
    void ProvidePkexec() { WriteScript(bin_ / "pkexec", "pkexec"); }

    // Runs the probe with this test's folders and PATH; its exit status.
    int RunProbe() {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string variable = *entry;
            for (const char* name : {"XDG_DATA_DIRS=", "PATH="})
                if (variable.rfind(name, 0) == 0)
                    variable.clear();
            if (!variable.empty())
                variables.push_back(variable);
        }
        variables.push_back("XDG_DATA_DIRS=" + systemShare_.string());
        variables.push_back("PATH=" + bin_.string());
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string program = LUMAT_OPEN_PACKAGE_PROBE;
        std::string argument = package_.string();
        char* argv[] = {program.data(), argument.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What the started program wrote down, once it has.
    std::string WaitForRecord() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            std::string text = test::ReadFile(record_);
            if (!text.empty())
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    test::TempEnv env_;
    std::filesystem::path applications_ = env_.dataHome() / "applications";
    std::filesystem::path systemShare_ = env_.root() / "share";
    std::filesystem::path bin_ = env_.root() / "bin";
    std::filesystem::path record_ = env_.root() / "started.txt";
    // Named as the client saves it: the handler is found by the content type, not the name.
    std::filesystem::path package_ = env_.dataFolder() / "LUMATSetup.exe";
};

TEST_F(PackageInstallerTest, OpensThePackageWithTheDesktopsHandler) {
    RegisterHandler();
    ProvidePkexec();
    ASSERT_EQ(RunProbe(), 0);
    EXPECT_EQ(WaitForRecord(), "handler " + package_.string() + "\n");
}

TEST_F(PackageInstallerTest, InstallsThroughPkexecWhenNoHandlerIsRegistered) {
    ProvidePkexec();
    ASSERT_EQ(RunProbe(), 0);
    EXPECT_EQ(WaitForRecord(), "pkexec dpkg -i " + package_.string() + "\n");
}

TEST_F(PackageInstallerTest, FailsWhenNeitherCanBeStarted) {
    EXPECT_EQ(RunProbe(), 1);
    EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST(PackageInstallCommandTest, NamesTheAbsolutePath) {
    const std::vector<std::string> command = PackageInstallCommand("/tmp/x/LUMATSetup.exe");
    EXPECT_EQ(command, (std::vector<std::string>{"pkexec", "dpkg", "-i", "/tmp/x/LUMATSetup.exe"}));
}

}  // namespace
}  // namespace lumat::platform
