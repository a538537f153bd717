#pragma once

// The store's web files (HTML, CSS, scripts, images) are built into the program, so it
// serves the same pages wherever it runs and never reads paths from requests.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumat::devstore {

struct Asset {
    const char* path;  // relative to the web folder, such as "css/store.css"
    const unsigned char* data;
    size_t size;
    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

const Asset* FindAsset(std::string_view path);

// The asset with every "{{NAME}}" replaced by its value (values go in as given: callers
// escape them for where they land). Throws std::runtime_error for a missing asset.
std::string RenderAsset(std::string_view path,
                        const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace lumat::devstore
