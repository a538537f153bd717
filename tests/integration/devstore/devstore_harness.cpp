/*
 * Starts the lumat-devstore program as a child process and gives tests plain helpers to reach it
 * over HTTP. The constructor spawns it with its stdout and stderr on one pipe, and a reader thread
 * splits that output into lines under a mutex, waking waiters through a condition variable. Tests
 * then read role URLs from the servers.ini the program writes, send requests through the libcurl
 * wrapper Http, and check replies with the JSON, MD5, AES and Base64 helpers. Stop or the
 * destructor ends the child and joins the reader.
 */
#include "devstore_harness.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/temp_env.h"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace lumat::test {

namespace {

// How long the constructor waits for the child's "ready" line before killing it and throwing.
constexpr int kReadyTimeoutMs = 15000;

// Strips only trailing carriage returns and spaces, so CRLF console and header lines compare like
// LF ones; leading spaces stay.
std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// libcurl write callback for in-memory bodies; user is a (body, limit) pair. Returning anything
// other than size*count makes libcurl abort the transfer with a write error, which is how
// abortAfterBytes imitates a cancelled download. The chunk that reaches the limit is still
// appended, so the body can exceed the limit by part of one chunk.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<std::pair<std::string*, size_t>*>(user);
    state->first->append(data, size * count);
    if (state->second > 0 && state->first->size() >= state->second)
        return 0;
    return size * count;
}

// Target of AppendFile when a reply is streamed to disk; written counts bytes handed to out, and a
// limit of 0 means never abort.
struct FileSink {
    std::ofstream out;
    size_t written = 0;
    size_t limit = 0;
};

// Same abort rule as AppendBody, but counting bytes written to the file instead of the string
// size.
size_t AppendFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    sink->out.write(data, static_cast<std::streamsize>(size * count));
    sink->written += size * count;
    if (sink->limit > 0 && sink->written >= sink->limit)
        return 0;
    return size * count;
}

// Collects every raw header line, the status line included, with its CRLF, for HeaderValue to
// search later.
size_t AppendHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

// The pointers in argv point into the strings in args, so args must stay alive until posix_spawn
// has returned.
DevStore::DevStore(std::filesystem::path stateDir, std::vector<std::string> extraArgs)
    : stateDir_(std::move(stateDir)) {
    std::filesystem::create_directories(stateDir_);
    std::vector<std::string> args = {BuildPath("lumat-devstore").string(), "--state",
                                     stateDir_.string(), "--write-servers-ini",
                                     serversIni().string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // With O_CLOEXEC the original pipe ends close on exec, while the dup2 copies on fds 1 and 2 do
    // not carry the flag and stay open in the child.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp, so argv[0] must be a full path; BuildPath supplies it.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the reader would never see end of file after the
    // child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    pid_ = pid;
    reader_ = std::thread([this, fd = fds[0]] { ReadOutput(fd); });
    // On failure the child is killed first so the reader reaches end of file, and its captured
    // output goes into the exception text.
    if (!WaitForLine("ready", kReadyTimeoutMs)) {
        Stop(SIGKILL);
        std::string output;
        for (const auto& line : Lines()) output += line + "\n";
        throw std::runtime_error("lumat-devstore did not become ready:\n" + output);
    }
}

// Stop already joins the reader; the second join covers a reader that is still joinable after the
// child was stopped earlier.
DevStore::~DevStore() {
    if (pid_ > 0)
        Stop(SIGTERM);
    if (reader_.joinable())
        reader_.join();
}

// Runs on reader_ until end of file or a read error, retrying reads interrupted by a signal. Bytes
// are buffered until a newline, so a line split across two reads is pushed whole. A final piece
// with no newline is kept as a line, and closed_ tells WaitForLine no more lines will come.
void DevStore::ReadOutput(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(Trim(pending.substr(0, newline)));
            }
            changed_.notify_all();
            pending.erase(0, newline + 1);
        }
    }
    close(fd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pending.empty())
            lines_.push_back(pending);
        closed_ = true;
    }
    changed_.notify_all();
}

// Returns -1 at once when the child was already stopped. waitpid is retried on EINTR so the child
// is always reaped, and joining the reader afterwards guarantees every console line is in lines_
// before the status is returned.
int DevStore::Stop(int signal) {
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (reader_.joinable())
        reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> DevStore::ServersIniValues() const {
    std::map<std::string, std::string> values;
    std::ifstream in(serversIni());
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string DevStore::Url(const std::string& key) const {
    auto values = ServersIniValues();
    auto it = values.find("Servers." + key);
    if (it == values.end())
        throw std::runtime_error("servers.ini has no " + key);
    return it->second;
}

// operator[] on the local copy yields an empty string when Tls.CaFile is absent, so the result is
// then an empty path.
std::filesystem::path DevStore::caFile() const {
    return ServersIniValues()["Tls.CaFile"];
}

std::vector<std::string> DevStore::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// Returns the first matching line at index from or later. After a timeout the lines are scanned
// once more, since lines may have arrived as the wait ended. Once the output is closed and nothing
// matches, it returns at once instead of waiting out the timeout.
std::optional<std::string> DevStore::WaitForLine(const std::string& contains, int timeoutMs,
                                                 size_t from) const {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t seen = from;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (; seen < lines_.size(); ++seen)
            if (lines_[seen].find(contains) != std::string::npos)
                return lines_[seen];
        if (closed_)
            return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; seen < lines_.size(); ++seen)
                if (lines_[seen].find(contains) != std::string::npos)
                    return lines_[seen];
            return std::nullopt;
        }
    }
}

// Builds one easy handle per call. NOSIGNAL keeps libcurl from using signals for timeouts, which
// matters with the reader thread running. POSTFIELDSIZE_LARGE makes the body length explicit, so
// embedded zero bytes are sent too. status stays 0 when no response arrived, and curlCode then
// tells why.
HttpReply Http(const HttpCall& call) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    curl_slist* headers = nullptr;
    for (const auto& h : call.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!call.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, call.caFile.c_str());
    if (!call.cookie.empty())
        curl_easy_setopt(curl, CURLOPT_COOKIE, call.cookie.c_str());
    if (call.pathAsIs)
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    if (call.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(call.body->size()));
    }
    // GET and POST follow from whether a body is set; only other verbs need CUSTOMREQUEST.
    if (call.method != "GET" && call.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    // memory and file are locals that must outlive curl_easy_perform, since the callbacks write
    // through pointers to them.
    std::pair<std::string*, size_t> memory{&reply.body, call.abortAfterBytes};
    FileSink file;
    if (!call.saveTo.empty()) {
        file.out.open(call.saveTo, std::ios::binary | std::ios::trunc);
        file.limit = call.abortAfterBytes;
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &file);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &memory);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    reply.curlCode = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type)
        reply.contentType = type;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

HttpReply Get(const std::string& url, const std::string& caFile) {
    HttpCall call;
    call.url = url;
    call.caFile = caFile;
    return Http(call);
}

HttpReply Post(const std::string& url, const std::string& body, const std::string& caFile) {
    HttpCall call;
    call.url = url;
    call.body = body;
    call.caFile = caFile;
    return Http(call);
}

// The colon must sit exactly at name.size(), so a longer header sharing the name's prefix is never
// taken. The first match wins, e.g. "set-cookie:  sid=abc; Path=/\r\n" for "Set-Cookie" gives
// "sid=abc; Path=/".
std::string HeaderValue(const std::string& headers, const std::string& name) {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos || colon != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < colon; ++i)
            if (std::tolower(static_cast<unsigned char>(line[i])) !=
                std::tolower(static_cast<unsigned char>(name[i])))
                same = false;
        if (!same)
            continue;
        std::string value = Trim(line.substr(colon + 1));
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
    }
    return {};
}

// A null Value makes lookups like ["code"].asInt() yield 0, which callers treat as a refusal.
Json::Value JsonOf(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        return Json::Value();
    return root;
}

// Each digest byte becomes two hex characters, so MD5's 16 bytes give 32; hex has room for two
// characters and the terminating zero.
std::string Md5HexOf(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    std::string out;
    char hex[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

// The output buffer has input size plus 32 bytes, enough for the extra padding block on
// encryption, e.g. 20 bytes in gives 32 out. When decrypting, a wrong key size, bad padding or a
// length that is not a multiple of 16 yields nullopt.
std::optional<std::string> AesEcb(const std::string& key, const std::string& input, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (key.size() != 16 || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                                              reinterpret_cast<const unsigned char*>(key.data()),
                                              nullptr, encrypt) != 1)
        return std::nullopt;
    std::string out(input.size() + 32, '\0');
    int n = 0;
    int last = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), dst + n, &last) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(n + last));
    return out;
}

// EVP_EncodeBlock writes four characters per started three bytes plus a terminating zero, e.g. 5
// bytes reserve 9 and return 8; resizing drops the zero.
std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// EVP_DecodeBlock counts padding as zero bytes, so each trailing '=' is subtracted, e.g. "QQ=="
// decodes to 3 and is cut to 1 byte.
std::optional<std::string> FromBase64(const std::string& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=')
        ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// The token is the MD5 hex of time, phone and a fixed suffix. Lines are counted before the request
// so WaitForLine only sees console lines after it, and the code is the six characters after
// "code=" on that line. A refused request, a missing console line or a refused login each throw.
std::string SmsLogin(DevStore& store, const std::string& phone) {
    std::string api = store.Url("Api");
    std::string ca = store.caFile().string();
    std::string time = std::to_string(std::time(nullptr));
    std::string sign = Md5HexOf(time + phone + "N4K8T2QZ");
    size_t before = store.Lines().size();
    HttpCall send;
    send.url = api + "/api/sms/sendsms.html?phone=" + phone + "&time=" + time + "&token=" + sign;
    send.caFile = ca;
    send.headers = {"X-Requested-With: XMLHttpRequest", "X-token:"};
    HttpReply sent = Http(send);
    if (JsonOf(sent.body)["code"].asInt() != 1)
        throw std::runtime_error("sendsms refused: " + sent.body);
    auto line = store.WaitForLine("SMS  phone=" + phone, 5000, before);
    if (!line)
        throw std::runtime_error("no SMS code on the console");
    std::string code = line->substr(line->find("code=") + 5, 6);
    HttpCall login;
    login.url = api + "/api/public_api/smsLogin.html?phone=" + phone + "&code=" + code +
                "&p=2&appid=2002&adid=&partner_id=0&machine_code=";
    login.caFile = ca;
    login.headers = send.headers;
    Json::Value reply = JsonOf(Http(login).body);
    if (reply["code"].asInt() != 1)
        throw std::runtime_error("smsLogin refused");
    return reply["data"]["jwt"].asString();
}

// Keeps only the part before the first ';', the "name=value" form HttpCall::cookie expects; with
// no Set-Cookie header it returns an empty string.
std::string WebLoginCookie(DevStore& store, const std::string& token) {
    HttpReply reply = Get(store.Url("Store") + "/api/user/refreshWebLogin?X-token=" + token);
    std::string cookie = HeaderValue(reply.headers, "Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
}

// LUMAT_BUILD_DIR is a macro supplied at build time.
std::filesystem::path BuildPath(const std::string& name) {
    return std::filesystem::path(LUMAT_BUILD_DIR) / name;
}

}  // namespace lumat::test
