// The layout parser and builder (uilib/ui_parse.h, uilib/ui_builder.h): layouts come from
// the skin archive, and an Include names another layout of it.

#include <algorithm>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/codepage.h"
#include "uilib/ui_parse.h"
#include "uilib/uilib.h"

using namespace DuiLib;

namespace {

// The depth of a parsed tree, walked without recursion.
size_t Depth(const XmlNode& root) {
    size_t deepest = 0;
    std::vector<std::pair<const XmlNode*, size_t>> open{{&root, 1}};
    while (!open.empty()) {
        auto [node, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        for (const XmlNode& child : node->children) open.emplace_back(&child, depth + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = lumat::fuzz::Bytes(data, size);
    std::string error;
    auto doc = ParseXml(bytes, &error);
    if (!doc) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(Depth(*doc) <= kMaxXmlDepth);

    // Built into a window's manager, placed and destroyed, as a dialog's layout is.
    std::wstring text = lumat::platform::Utf8ToWide(bytes);
    size_t start = text.find(L'<');
    if (start == std::wstring::npos)
        return 0;
    CPaintManagerUI manager;
    CDialogBuilder builder;
    CControlUI* root = builder.Create(text.c_str() + start, nullptr, nullptr, &manager);
    if (root != nullptr) {
        manager.AttachDialog(root);
        root->SetPos(RECT{0, 0, 640, 480}, false);
    }
    return 0;
}
