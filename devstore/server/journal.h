#pragma once

#include <filesystem>
#include <string>

#include <json/json.h>

namespace lumat::devstore {

// Appends one JSON record as a line to file (creating its folder), so that tests and the
// developer can see everything the client reported.
void AppendJournal(const std::filesystem::path& file, const Json::Value& record);

// Stores bytes under a fresh name in folder and returns the name; the name never comes
// from the request.
std::string StoreUpload(const std::filesystem::path& folder, const std::string& bytes,
                        const std::string& extension);

}  // namespace lumat::devstore
