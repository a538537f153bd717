// The file downloader against a loopback server that answers with raw bytes: the request it
// sends, the order of its callbacks, and every way a transfer can fail without leaving a
// partial file behind or moving one into place.

#include "maintenance/file_downloader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/net/script_server.h"
#include "support/temp_env.h"

namespace lumat::maintenance {
namespace {

using test::HttpReply;
using test::Script;
using test::ScriptServer;

// Every callback as a line, in the order they came.
class RecordingSink : public IDownLoadCallBack {
  public:
    // Each callback except progress becomes one text line, so a whole sequence can be checked with
    // a single vector comparison.
    void OnHttpStatus(unsigned status, int context) override {
        Add("status " + std::to_string(status) + " ctx " + std::to_string(context));
    }
    // Narrows the wide path one character at a time, which keeps the ASCII paths these tests use
    // unchanged.
    void OnContentLength(const std::wstring& urlPath, uint64_t total, int context) override {
        Add("length " + std::string(urlPath.begin(), urlPath.end()) + " " + std::to_string(total) +
            " ctx " + std::to_string(context));
    }
    // Records every progress step under the lock. When onProgress is set, its return value becomes
    // the downloader's answer; returning 1 stops the transfer, as one test below shows.
    int OnProgress(bool failed, int reserved, uint64_t received, uint64_t total,
                   int context) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            steps.push_back({failed, reserved, received, total, context});
        }
        if (onProgress)
            return onProgress(received);
        return 0;
    }
    void OnFinished(int context) override { Add("finished ctx " + std::to_string(context)); }

    // The callbacks other than progress.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    struct Step {
        bool failed;
        int reserved;
        uint64_t received;
        uint64_t total;
        int context;
    };
    // Tests read steps directly, but only after DownloadFile has returned or the worker thread has
    // been joined.
    std::vector<Step> steps;
    std::function<int(uint64_t received)> onProgress;

  private:
    void Add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Hashes the bytes with SHA-256 through EVP_Digest, then writes each byte as two lowercase hex
// digits. The 32 digest bytes give 64 characters, and a byte 0x0f gives "0f". The piece buffer
// holds two digits plus the terminator.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char piece[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(piece, sizeof piece, "%02x", digest[i]);
        hex += piece;
    }
    return hex;
}

// Byte i is 'a' + i % 26, so byte 27 is 'b'. Any bytes that are lost or reordered show up as a
// content mismatch.
std::string Body(size_t size) {
    std::string body;
    for (size_t i = 0; i < size; ++i) body.push_back(static_cast<char>('a' + i % 26));
    return body;
}

class FileDownloaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        std::filesystem::create_directories(folder_);
    }
    // The target path with ".upd" appended, for example LUMATSetup.exe.upd. The downloader writes
    // this working file first and moves it over the target only once the transfer is complete.
    std::filesystem::path Working() const {
        std::filesystem::path working = target_;
        working += ".upd";
        return working;
    }

    test::TempEnv env_;
    std::filesystem::path folder_ = env_.root() / "downloads";
    std::filesystem::path target_ = folder_ / "LUMATSetup.exe";
};

TEST_F(FileDownloaderTest, FetchesTheFileThroughItsWorkingFileOnTheUrlsPort) {
    // With reads capped at 8192 bytes, 20000 bytes take at least three reads (8192 + 8192 + 3616).
    // That is why at least three progress steps are required below.
    const std::string body = Body(20000);
    ScriptServer server([&](const std::string&) { return Script{test::Send(HttpReply(body))}; });
    // An older file already sits at the target, and CREATE_ALWAYS must replace it with the new
    // body.
    test::WriteFile(target_, "the old installer");
    RecordingSink sink;
    CFileDownloader downloader(7, &sink);

    ASSERT_EQ(downloader.DownloadFile(server.WideUrl("/windows/LUMATSetup.exe?x=1"), target_,
                                      CREATE_ALWAYS),
              kDownloadOk)
        << downloader.LastError();

    EXPECT_EQ(test::ReadFile(target_), body);
    EXPECT_FALSE(std::filesystem::exists(Working()));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    // rfind with position 0 tests for a prefix, so the request line must come first and keep the
    // query string exactly as given.
    EXPECT_EQ(request.rfind("GET /windows/LUMATSetup.exe?x=1 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: MyDownLoad\r\n"), std::string::npos) << request;
    // The Host header must carry the explicit port from the URL.
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos)
        << request;

    EXPECT_EQ(sink.Events(),
              (std::vector<std::string>{"status 200 ctx 7",
                                        "length /windows/LUMATSetup.exe?x=1 20000 ctx 7",
                                        "finished ctx 7"}));
    // Every read is at most 8192 bytes, and progress counts up to the whole length.
    ASSERT_GE(sink.steps.size(), 3u);
    uint64_t previous = 0;
    // Each step must grow received by 1 to 8192 bytes, carry the same total and context, and never
    // be flagged as failed.
    for (const auto& step : sink.steps) {
        EXPECT_FALSE(step.failed);
        EXPECT_EQ(step.reserved, 0);
        EXPECT_EQ(step.total, 20000u);
        EXPECT_EQ(step.context, 7);
        EXPECT_GT(step.received, previous);
        EXPECT_LE(step.received - previous, kDownloadReadBytes);
        previous = step.received;
    }
    EXPECT_EQ(previous, 20000u);
}

// The scheme is accepted in capitals, while the path is sent with its case unchanged.
TEST_F(FileDownloaderTest, TakesAUrlWrittenInCapitals) {
    ScriptServer server([&](const std::string&) { return Script{test::Send(HttpReply("abc"))}; });
    const std::wstring url =
        L"HTTP://127.0.0.1:" + std::to_wstring(server.port()) + L"/Windows/LUMATSetup.exe";
    CFileDownloader downloader;
    ASSERT_EQ(downloader.DownloadFile(url, target_, CREATE_ALWAYS), kDownloadOk)
        << downloader.LastError();
    EXPECT_EQ(test::ReadFile(target_), "abc");
    EXPECT_EQ(server.requests().at(0).rfind("GET /Windows/LUMATSetup.exe HTTP/1.1\r\n", 0), 0u);
}

// A 200 reply with Content-Length 0 still creates the target and still ends with OnFinished.
TEST_F(FileDownloaderTest, AReplyOfLengthZeroIsACompleteEmptyFile) {
    ScriptServer server([&](const std::string&) { return Script{test::Send(HttpReply(""))}; });
    RecordingSink sink;
    CFileDownloader downloader(0, &sink);
    ASSERT_EQ(downloader.DownloadFile(server.WideUrl("/empty"), target_, CREATE_ALWAYS),
              kDownloadOk);
    EXPECT_TRUE(std::filesystem::exists(target_));
    EXPECT_EQ(std::filesystem::file_size(target_), 0u);
    EXPECT_EQ(sink.Events().back(), "finished ctx 0");
}

// Replies that must fail: the status is reported, then 500, and nothing is left behind or
// moved into place.
TEST_F(FileDownloaderTest, FailedTransfersReport500AndLeaveNothing) {
    // 30000 bytes is more than one read, so the truncated and reset cases fail partway through the
    // body, after progress has begun.
    const std::string full = Body(30000);
    struct Case {
        const char* name;
        Script script;
        std::vector<std::string> events;
        bool failedProgress;  // a last OnProgress with the failed flag
    } cases[] = {
        {"status 404",
         {test::Send(HttpReply("missing", "404 Not Found"))},
         {"status 404 ctx 3", "status 500 ctx 3"},
         false},
        {"status 206",
         {test::Send(HttpReply(full, "206 Partial Content"))},
         {"status 206 ctx 3", "status 500 ctx 3"},
         false},
        {"no Content-Length",
         {test::Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + full)},
         {"status 200 ctx 3", "status 500 ctx 3"},
         false},
        {"chunked, so no length",
         {test::Send(
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")},
         {"status 200 ctx 3", "status 500 ctx 3"},
         false},
        {"body ends before its length",
         {test::Send("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\nConnection: close\r\n\r\n" +
                     full.substr(0, 12000))},
         {"status 200 ctx 3", "length /f 30000 ctx 3", "status 500 ctx 3"},
         true},
        {"connection reset mid-body",
         {test::Send("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n" + full.substr(0, 9000)),
          test::Pause(50), test::Reset()},
         {"status 200 ctx 3", "length /f 30000 ctx 3", "status 500 ctx 3"},
         true},
        {"no reply at all", {test::Reset()}, {"status 500 ctx 3"}, false},
    };
    // Each case gets a fresh server and sink, and the target first holds an old installer. That
    // lets the check prove the failure neither replaced nor deleted the file.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(target_, "the old installer");
        // The lambda captures c by reference, which holds because the server is destroyed at the
        // end of the same iteration.
        ScriptServer server([&](const std::string&) { return c.script; });
        RecordingSink sink;
        CFileDownloader downloader(3, &sink);
        EXPECT_NE(downloader.DownloadFile(server.WideUrl("/f"), target_, CREATE_ALWAYS),
                  kDownloadOk);
        EXPECT_EQ(sink.Events(), c.events);
        // The last progress step must carry the failed flag exactly in the cases where body bytes
        // had already been received.
        EXPECT_EQ(!sink.steps.empty() && sink.steps.back().failed, c.failedProgress);
        EXPECT_FALSE(std::filesystem::exists(Working()));
        EXPECT_EQ(test::ReadFile(target_), "the old installer");
    }
}

TEST_F(FileDownloaderTest, ReturningOneFromProgressStopsTheDownload) {
    const std::string body = Body(50000);
    ScriptServer server([&](const std::string&) { return Script{test::Send(HttpReply(body))}; });
    RecordingSink sink;
    // The first full 8192-byte read already reaches the limit, so the stop comes long before all
    // 50000 bytes arrive. Neither the target nor the working file may remain.
    sink.onProgress = [](uint64_t received) { return received >= 8192 ? 1 : 0; };
    CFileDownloader downloader(0, &sink);
    EXPECT_EQ(downloader.DownloadFile(server.WideUrl("/f"), target_, CREATE_ALWAYS),
              kDownloadStopped);
    EXPECT_EQ(sink.Events().back(), "status 500 ctx 0");
    EXPECT_LT(sink.steps.back().received, 50000u);
    EXPECT_FALSE(std::filesystem::exists(target_));
    EXPECT_FALSE(std::filesystem::exists(Working()));
}

// The digest check ignores the case of the hex digits but rejects an empty digest, one with
// non-hex characters, and one that is a single digit short.
TEST_F(FileDownloaderTest, ChecksTheBodyAgainstTheAnnouncedDigest) {
    const std::string body = Body(10000);
    std::string upper = Sha256Hex(body);
    // std::toupper is given an unsigned char, because passing a negative char value would be
    // undefined behaviour.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = Sha256Hex(body + "x");
    struct Case {
        const char* name;
        std::string digest;
        int result;
    } cases[] = {
        {"matching, lower case", Sha256Hex(body), kDownloadOk},
        {"matching, upper case", upper, kDownloadOk},
        {"another file's digest", wrong, kDownloadDigestMismatch},
        {"empty", "", kDownloadDigestMismatch},
        {"not hexadecimal", std::string(64, 'g'), kDownloadDigestMismatch},
        {"too short", Sha256Hex(body).substr(0, 63), kDownloadDigestMismatch},
    };
    // One server answers every case. Each case removes the target first, so a failing case shows
    // that no file is created.
    ScriptServer server([&](const std::string&) { return Script{test::Send(HttpReply(body))}; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target_);
        RecordingSink sink;
        CFileDownloader downloader(0, &sink);
        downloader.ExpectSha256(c.digest);
        EXPECT_EQ(downloader.DownloadFile(server.WideUrl("/f"), target_, CREATE_ALWAYS), c.result);
        EXPECT_FALSE(std::filesystem::exists(Working()));
        if (c.result == kDownloadOk) {
            EXPECT_EQ(test::ReadFile(target_), body);
            EXPECT_EQ(sink.Events().back(), "finished ctx 0");
        } else {
            EXPECT_FALSE(std::filesystem::exists(target_));
            EXPECT_EQ(sink.Events().back(), "status 500 ctx 0");
        }
    }
}

// Empty, scheme-less, relative, non-http URLs and a 260-character path are all rejected before any
// callback or request.
TEST_F(FileDownloaderTest, UrlsThatCannotBeTakenApartFailBeforeAnyExchange) {
    ScriptServer server([&](const std::string&) { return Script{test::Send(HttpReply("x"))}; });
    const std::wstring longPath(260, L'p');
    const std::wstring urls[] = {
        L"",
        L"not a url",
        L"/windows/LUMATSetup.exe",
        L"ftp://127.0.0.1:" + std::to_wstring(server.port()) + L"/f",
        server.WideUrl("/" + std::string(259, 'p')),  // path and slash: 260 characters
    };
    for (const std::wstring& url : urls) {
        SCOPED_TRACE(testing::PrintToString(url));
        RecordingSink sink;
        CFileDownloader downloader(0, &sink);
        EXPECT_EQ(downloader.DownloadFile(url, target_, CREATE_ALWAYS), kDownloadBadUrl);
        EXPECT_TRUE(sink.Events().empty());
    }
    // No URL in the list may reach the server, even the one with the server's own port.
    EXPECT_TRUE(server.requests().empty());
    // 259 characters of path are still taken.
    CFileDownloader downloader;
    EXPECT_EQ(downloader.DownloadFile(server.WideUrl("/" + std::string(258, 'p')), target_,
                                      CREATE_ALWAYS),
              kDownloadOk);
}

// The first call finds a leftover working file. It gets the status and length events and then
// fails without touching the foreign file.
TEST_F(FileDownloaderTest, TheDispositionDecidesWhetherTheWorkingFileMayBeOpened) {
    ScriptServer server([&](const std::string&) { return Script{test::Send(HttpReply("new"))}; });
    // CREATE_NEW refuses a working file that exists, and leaves that file alone.
    test::WriteFile(Working(), "someone else's");
    RecordingSink sink;
    CFileDownloader first(0, &sink);
    EXPECT_EQ(first.DownloadFile(server.WideUrl("/f"), target_, CREATE_NEW), kDownloadFailed);
    EXPECT_EQ(sink.Events(), (std::vector<std::string>{"status 200 ctx 0", "length /f 3 ctx 0",
                                                       "status 500 ctx 0"}));
    EXPECT_EQ(test::ReadFile(Working()), "someone else's");
    // OPEN_EXISTING takes it, and the result holds only what was downloaded.
    CFileDownloader second;
    // OPEN_EXISTING reuses the leftover working file but truncates it. The result is "new", not
    // the old text followed by the new bytes.
    EXPECT_EQ(second.DownloadFile(server.WideUrl("/f"), target_, OPEN_EXISTING), kDownloadOk);
    EXPECT_EQ(test::ReadFile(target_), "new");
    // And refuses a working file that is missing.
    std::filesystem::remove(target_);
    CFileDownloader third;
    EXPECT_EQ(third.DownloadFile(server.WideUrl("/f"), target_, OPEN_EXISTING), kDownloadFailed);
    EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(FileDownloaderTest, CancellingEndsASlowTransferAtOnce) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    // The server sends a first block and then holds the connection open without a word.
    ScriptServer server([&](const std::string&) {
        // After the header and 100 of the promised 100000 bytes, the server stays silent, so the
        // next read blocks.
        return Script{test::Send(head + Body(100)), test::Hold()};
    });
    platform::CancelSource cancel;
    RecordingSink sink;
    std::atomic<bool> started{false};
    // Setting started on the first progress step ensures the cancel lands while the downloader
    // waits on that blocked read.
    sink.onProgress = [&](uint64_t) {
        started = true;
        return 0;
    };
    CFileDownloader downloader(0, &sink);
    downloader.SetCancelToken(cancel.Token());
    // The worker thread writes result, and the test reads it only after join.
    int result = -1;
    std::thread worker(
        [&] { result = downloader.DownloadFile(server.WideUrl("/f"), target_, CREATE_ALWAYS); });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto before = std::chrono::steady_clock::now();
    cancel.Cancel();
    worker.join();
    // Far below the stack's 60-second read limit: the cancel, not a timeout, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ(result, kDownloadStopped);
    EXPECT_FALSE(std::filesystem::exists(target_));
    EXPECT_FALSE(std::filesystem::exists(Working()));
}

}  // namespace
}  // namespace lumat::maintenance
