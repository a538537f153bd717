/*
 * Serves the web files compiled into the program. FindAsset looks a path up in the generated
 * kAssets table, and RenderAsset copies that asset's text, replacing each "{{NAME}}" whose name
 * appears in the given pairs.
 */
#include "devstore/server/assets.h"

#include <stdexcept>

namespace lumat::devstore {

// Generated at build time from the web folder.
extern const Asset kAssets[];
extern const size_t kAssetCount;

// Searches the table in order for an exact, case-sensitive match. The returned pointer points into
// the static table, so it stays valid for the program's life; nullptr means no asset has that
// path.
const Asset* FindAsset(std::string_view path) {
    for (size_t i = 0; i < kAssetCount; ++i)
        if (path == kAssets[i].path)
            return &kAssets[i];
    return nullptr;
}

std::string RenderAsset(std::string_view path,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    const Asset* asset = FindAsset(path);
    if (!asset)
        throw std::runtime_error("missing web asset " + std::string(path));
    std::string text(asset->text());
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // Each pass copies the text before the next "{{", then either the value or the placeholder
    // itself, and moves past "}}". With "a{{X}}b" and X="1", out becomes "a1b". A "{{" with no
    // closing "}}" is copied by the final append.
    while (pos < text.size()) {
        size_t open = text.find("{{", pos);
        if (open == std::string::npos)
            break;
        size_t close = text.find("}}", open + 2);
        if (close == std::string::npos)
            break;
        std::string name = text.substr(open + 2, close - open - 2);
        out.append(text, pos, open - pos);
        bool found = false;
        for (const auto& [key, value] : values) {
            if (key == name) {
                out += value;
                found = true;
                break;
            }
        }
        // Unknown names stay as written, so scripts that use braces are not disturbed.
        if (!found)
            out.append(text, open, close + 2 - open);
        pos = close + 2;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace lumat::devstore
