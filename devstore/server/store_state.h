#pragma once

// The store's persistent records: accounts with their points, VIP periods and invitation
// codes, favorites and downloads, payment orders, the partner SDK's account pair and the
// secret that signs login tokens. One JSON file in the state folder holds them; every
// change rewrites it atomically (a temporary file renamed over the old one), so a crash
// never leaves half a file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumat::devstore {

struct DownloadRecord {
    int docId = 0;
    int64_t time = 0;
};

struct User {
    int id = 0;           // the record id, the client's "user id text"
    uint32_t userId = 0;  // the public user number
    std::string phone;    // SMS accounts
    std::string openid;   // WeChat and QQ accounts
    int loginType = 0;    // 1 SMS, 2 QQ, 3 WeChat
    std::string nickname;
    int points = 0;
    int64_t vipStart = 0;  // seconds since 1970; 0 when never VIP
    int64_t vipStop = 0;
    std::string inviteCode;
    std::string boundCode;  // the invitation code this user was recommended with
    int64_t created = 0;
    int session = 0;        // tokens of older sessions are refused as logged out
    int openidSession = 0;  // the session in which the openid last logged in
    std::vector<int> favorites;
    std::vector<DownloadRecord> downloads;  // newest last
};

struct Order {
    std::string orderNo;
    int userRecordId = 0;
    std::string plan;
    int amount = 0;       // fen
    std::string channel;  // "web" or "ly360"
    std::string status;   // "created", "paid", "cancelled"
    std::string payRef;   // the payment partner's id for the order, when it has one
    int64_t created = 0;
    int64_t paid = 0;
};

struct StoreData {
    std::string tokenSecret;
    int nextUserId = 5501;
    int64_t nextOrder = 1;
    std::string ly360Qid;
    std::string ly360AppId;
    std::vector<User> users;
    std::vector<Order> orders;

    User* FindUser(int id);
    User* FindByPhone(const std::string& phone);
    User* FindByOpenid(const std::string& openid);
    User* FindByInviteCode(const std::string& code);
    Order* FindOrder(const std::string& orderNo);
    const User* FindUser(int id) const { return const_cast<StoreData*>(this)->FindUser(id); }
    const User* FindByOpenid(const std::string& openid) const {
        return const_cast<StoreData*>(this)->FindByOpenid(openid);
    }
    const User* FindByUserNumber(uint32_t userId) const;
    // A new account with a fresh invitation code and the welcome points.
    User& AddUser(int loginType, int64_t now);
};

// Points a new account starts with, and what a VIP template costs a member without VIP.
inline constexpr int kWelcomePoints = 20;
inline constexpr int kVipTemplatePoints = 10;
inline constexpr int kReferralPoints = 10;
inline constexpr size_t kMaxDownloadsKept = 500;

bool IsVip(const User& user, int64_t now);
// The name the store shows for an account: the masked phone number ("138****8000") of an
// SMS account, the nickname of a WeChat or QQ account.
std::string DisplayName(const User& user);
std::string LevelText(const User& user, int64_t now);
// "YYYY-MM-DD HH:MM:SS" in local time.
std::string FormatTime(int64_t seconds);
int64_t NowSeconds();

class StoreState {
  public:
    // Loads file, or starts empty (with a fresh secret and partner pair) when it is absent.
    // Throws std::runtime_error when the file exists but is not a store file.
    explicit StoreState(std::filesystem::path file);

    // Runs f under the lock with read access.
    template <class F>
    auto Read(F&& f) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(static_cast<const StoreData&>(data_));
    }
    // Runs f under the lock with write access and saves the records afterwards.
    template <class F>
    auto Write(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        if constexpr (std::is_void_v<decltype(f(data_))>) {
            f(data_);
            SaveLocked();
        } else {
            auto result = f(data_);
            SaveLocked();
            return result;
        }
    }

    const std::filesystem::path& file() const { return file_; }

  private:
    void SaveLocked() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    StoreData data_;
};

}  // namespace lumat::devstore
