#pragma once

// What every role of the store shares: the options it was started with, the persistent
// records, the catalogue and its files, the SMS codes, and the base URLs of all roles
// (known once every port is bound, before any request is served).

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "devstore/server/auth.h"
#include "devstore/server/catalog.h"
#include "devstore/server/options.h"
#include "devstore/server/store_state.h"
#include "devstore/server/template_files.h"

namespace lumat::devstore {

// The language text "RGSK" of the client's language files: the Base64 form of the key
// that protects the payment partner's account pair.
inline constexpr char kPartnerKeyBase64[] = "uym9vaZvDlQZMipLKcazsQ==";
// The client's fixed identity on the store.
inline constexpr int kProductId = 2;
inline constexpr int kAppApiId = 2002;
inline constexpr int kAppId = 34;

struct RoleUrls {
    std::string store;
    std::string api;
    std::string stats;
    std::string update;
    std::string toolbox;
    std::string feedback;
    std::string service;
};

struct StoreContext {
    StoreContext(Options opts, StoreState& records)
        : options(std::move(opts)), state(records), sms(options.fixedSmsCode) {}

    Options options;
    StoreState& state;
    // Append-only journals of what the store received: statistics reports, crash uploads
    // and feedback. They live beside the records, in the state folder.
    std::filesystem::path journalDir() const { return options.stateDir / "journal"; }
    Catalog catalog;
    SmsBook sms;
    TemplateFiles files;
    RoleUrls urls;
};

}  // namespace lumat::devstore
