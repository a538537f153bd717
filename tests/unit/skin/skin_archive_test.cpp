// The skin archive as the program carries it: it opens only with its password, holds a
// layout for every window, each layout is well formed, speaks only the window library's
// vocabulary, and names every control the windows look up, with the kind, texts, sizes and
// initial states those windows rely on; every picture a layout or the code refers to is in
// the archive with its double-size twin.

#include <glib.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "skin/skin_resource.h"

namespace {

using lumat::skin::kSkinArchivePassword;

// ---- Archive ----

struct ZipCloser {
    // zip_discard closes the archive without writing anything back; it is only ever opened
    // read-only.
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Opens the skin archive embedded in the program straight from memory; null when either the source
// or the archive cannot be created.
ZipPtr OpenEmbeddedArchive() {
    zip_error_t error;
    zip_error_init(&error);
    // The zero freep argument keeps libzip from freeing the embedded bytes, which are static.
    zip_source_t* source = zip_source_buffer_create(lumat_skin_zip, lumat_skin_zip_size, 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    // On failure the source still belongs to the caller and is freed here; on success the archive
    // owns it and zip_discard releases it.
    if (zip == nullptr) {
        zip_source_free(source);
    }
    // The error record is finalised on both paths; callers only see null.
    zip_error_fini(&error);
    return ZipPtr(zip);
}

// The whole entry, or nullopt when it cannot be opened or read (a wrong password shows as
// either, and as a CRC failure at the end of the data). *zipError gets libzip's code.
std::optional<std::string> ReadEntry(zip_t* zip, zip_uint64_t index, const char* password,
                                     int* zipError = nullptr) {
    // With a null password the entry is opened without decryption, which for an encrypted entry
    // fails with ZIP_ER_NOPASSWD.
    zip_file_t* file = password ? zip_fopen_index_encrypted(zip, index, 0, password)
                                : zip_fopen_index(zip, index, 0);
    if (file == nullptr) {
        if (zipError) {
            *zipError = zip_error_code_zip(zip_get_error(zip));
        }
        return std::nullopt;
    }
    std::string data;
    char buffer[8192];
    zip_int64_t got = 0;
    // zip_fread returns 0 at the end and -1 on error, so got keeps the last result and tells the
    // two apart after the loop.
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<size_t>(got));
    }
    // The error code is taken from the file handle before zip_fclose releases it.
    if (zipError) {
        *zipError = zip_error_code_zip(zip_file_get_error(file));
    }
    zip_fclose(file);
    // Data already read is discarded on a read error, such as the CRC check failing at the end of
    // an entry decrypted with a wrong password.
    if (got < 0) {
        return std::nullopt;
    }
    return data;
}

// Every entry of the archive, read with the password, by name.
const std::map<std::string, std::string>& ArchiveFiles() {
    // Built once on first use; entries that fail to read are left out, so a later lookup of that
    // name finds nothing.
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> result;
        ZipPtr zip = OpenEmbeddedArchive();
        if (!zip) {
            return result;
        }
        zip_int64_t count = zip_get_num_entries(zip.get(), 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            auto index = static_cast<zip_uint64_t>(i);
            auto data = ReadEntry(zip.get(), index, kSkinArchivePassword);
            if (data) {
                // Keyed by the full name inside the archive, such as "skin/Form_Main.xml".
                result[zip_get_name(zip.get(), index, 0)] = std::move(*data);
            }
        }
        return result;
    }();
    return files;
}

// ---- Layout XML ----

struct Element {
    std::string tag;
    // Attributes stay in document order as pairs rather than a map, so a repeated attribute is
    // still seen by the vocabulary test.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<Element>> children;
    // The owning element, null for the root; children own their elements through the unique_ptrs.
    Element* parent = nullptr;

    // Linear search; with a repeated attribute the first occurrence wins.
    const std::string* Attr(const std::string& name) const {
        for (const auto& [key, value] : attributes) {
            if (key == name) {
                return &value;
            }
        }
        return nullptr;
    }
    std::string AttrOr(const std::string& name, const std::string& fallback = "") const {
        const std::string* value = Attr(name);
        return value ? *value : fallback;
    }
    // The control name; a Font's "name" is its family, not a control's.
    std::string Name() const { return tag == "Font" ? std::string() : AttrOr("name"); }
};

// root owns the whole tree; open is the stack of elements whose end tag has not come yet, and its
// top is the parent of the next start tag.
struct ParseState {
    std::unique_ptr<Element> root;
    std::vector<Element*> open;
};

void OnStartElement(GMarkupParseContext*, const gchar* tag, const gchar** names,
                    const gchar** values, gpointer data, GError**) {
    // names and values are parallel null-terminated arrays from GMarkup, copied pair by pair.
    auto* state = static_cast<ParseState*>(data);
    auto element = std::make_unique<Element>();
    element->tag = tag;
    for (int i = 0; names[i] != nullptr; ++i) {
        element->attributes.emplace_back(names[i], values[i]);
    }
    Element* raw = element.get();
    // The first start tag becomes the root; every later one is attached under the element on top
    // of the stack.
    if (state->open.empty()) {
        state->root = std::move(element);
    } else {
        raw->parent = state->open.back();
        state->open.back()->children.push_back(std::move(element));
    }
    // Pushed after attaching so that its own children attach to it.
    state->open.push_back(raw);
}

void OnEndElement(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    // Each end tag pops the element its start tag pushed.
    static_cast<ParseState*>(data)->open.pop_back();
}

// The document's root element, or null with the parser's complaint in *error.
std::unique_ptr<Element> ParseLayout(const std::string& text, std::string* error) {
    // Zero-initialised so the text, passthrough and error callbacks stay null and GMarkup skips
    // them.
    GMarkupParser parser{};
    parser.start_element = OnStartElement;
    parser.end_element = OnEndElement;
    ParseState state;
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, static_cast<GMarkupParseFlags>(0), &state, nullptr);
    GError* gerror = nullptr;
    // end_parse is also needed to catch a document that stops with elements still open; the &&
    // runs it only when parsing succeeded.
    bool ok = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()),
                                           &gerror) &&
              g_markup_parse_context_end_parse(context, &gerror);
    // The context is freed before the result is checked; the tree survives because state, not the
    // context, owns it.
    g_markup_parse_context_free(context);
    if (!ok) {
        *error = gerror ? gerror->message : "unknown parse error";
        g_clear_error(&gerror);
        return nullptr;
    }
    return std::move(state.root);
}

// Every element below and including root, in document order.
void Walk(const Element& root, std::vector<const Element*>* out) {
    // Pre-order, a parent before its children, which is the order FindByName searches.
    out->push_back(&root);
    for (const auto& child : root.children) {
        Walk(*child, out);
    }
}
std::vector<const Element*> AllElements(const Element& root) {
    std::vector<const Element*> out;
    Walk(root, &out);
    return out;
}

// The first element of that name in document order: the one a lookup by name finds.
const Element* FindByName(const Element& root, const std::string& name) {
    // The first match in pre-order wins, so when a name appears twice the earlier element is the
    // one returned.
    for (const Element* element : AllElements(root)) {
        if (element->Name() == name) {
            return element;
        }
    }
    return nullptr;
}

bool IsInside(const Element* element, const std::string& ancestorName) {
    // Starts at the parent, so an element never counts as inside itself, and it matches any
    // ancestor, not just the direct parent.
    for (const Element* up = element->parent; up != nullptr; up = up->parent) {
        if (up->Name() == ancestorName) {
            return true;
        }
    }
    return false;
}

bool IsHidden(const Element& element) {
    // Only the literal "false" hides; a missing visible attribute counts as shown.
    return element.AttrOr("visible", "true") == "false";
}

// The twelve layouts the windows load, one per window.
const std::vector<std::string> kLayouts = {
    "Form_Main", "Form_Menu",          "Form_user_info",    "Toast",
    "dlg_about", "dlg_download",       "dlg_message",       "dlg_pay_buy_web",
    "dlg_reg",   "dlg_show_recommend", "dlg_use_recommend", "dlg_webbrowser"};

std::string LayoutPath(const std::string& layout) {
    return "skin/" + layout + ".xml";
}

// Every layout, parsed once; a layout missing or malformed is absent here and reported by
// the test that reads it.
const std::map<std::string, std::unique_ptr<Element>>& Layouts() {
    // Built once from ArchiveFiles like it; a layout that fails to parse is dropped here without
    // its error, which the well-formedness test reports instead.
    static const std::map<std::string, std::unique_ptr<Element>> layouts = [] {
        std::map<std::string, std::unique_ptr<Element>> result;
        for (const std::string& layout : kLayouts) {
            auto it = ArchiveFiles().find(LayoutPath(layout));
            if (it == ArchiveFiles().end()) {
                continue;
            }
            std::string error;
            auto root = ParseLayout(it->second, &error);
            if (root) {
                result[layout] = std::move(root);
            }
        }
        return result;
    }();
    return layouts;
}

const Element& LayoutRoot(const std::string& layout) {
    // A missing layout yields this empty static element, on which every lookup finds nothing, so
    // tests fail with a message rather than dereference null.
    static const Element empty;
    auto it = Layouts().find(layout);
    return it == Layouts().end() ? empty : *it->second;
}

// Joins a path to the layout folder "skin/" and folds "." and ".." the way the window library
// resolves image files; nullopt for a path that climbs out of the archive.
std::optional<std::string> ResolveFromLayoutFolder(const std::string& path) {
    // Starts inside "skin": "gif/x.gif" resolves to skin/gif/x.gif and
    // "../default/icon/network_err.png" to default/icon/network_err.png, while "../../x" pops once
    // too often and gives nullopt.
    std::vector<std::string> parts = {"skin"};
    size_t start = 0;
    // The <= lets the segment after the last slash, or a path without slashes, be handled; empty
    // segments from a double or trailing slash are skipped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) {
                return std::nullopt;
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // After the last segment end equals the size, so start passes it and the loop ends.
        start = end + 1;
    }
    std::string joined;
    for (const std::string& part : parts) {
        joined += (joined.empty() ? "" : "/") + part;
    }
    return joined;
}

std::string DoubleSizeName(const std::string& path) {
    size_t dot = path.rfind('.');
    return path.substr(0, dot) + "@2x" + path.substr(dot);
}

struct ImageSize {
    int width = 0;
    int height = 0;
    bool operator==(const ImageSize&) const = default;
};

// Width and height from a PNG's IHDR or a GIF's logical screen; nullopt for anything else.
std::optional<ImageSize> ReadImageSize(const std::string& data) {
    // Bytes are read as unsigned so values of 0x80 and above do not sign-extend when shifted.
    auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(data[i]));
    };
    // A PNG starts with its 8-byte signature, then the IHDR chunk's length and type, so "IHDR"
    // sits at offset 12, the big-endian width at 16 and the height at 20, which needs at least 24
    // bytes.
    if (data.size() >= 24 && data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
        data.compare(12, 4, "IHDR") == 0) {
        auto be32 = [&](size_t i) {
            return static_cast<int>(byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 |
                                    byte(i + 3));
        };
        return ImageSize{be32(16), be32(20)};
    }
    // Only the GIF89a header is accepted; the logical screen width and height follow it at offsets
    // 6 and 8, little-endian.
    if (data.size() >= 10 && (data.compare(0, 6, "GIF89a") == 0)) {
        return ImageSize{static_cast<int>(byte(6) | byte(7) << 8),
                         static_cast<int>(byte(8) | byte(9) << 8)};
    }
    return std::nullopt;
}

// "file='x' dest='…'" → its keys; a bare string is the file.
std::map<std::string, std::string> ParseImageString(const std::string& text) {
    // "file='a.png' dest='0,5,28,33'" gives file a.png and dest 0,5,28,33; each key runs from the
    // end of the previous value to its ="'", with leading spaces trimmed.
    std::map<std::string, std::string> keys;
    // A value without '=' is a plain file name such as "images/arrow.png".
    if (text.find('=') == std::string::npos) {
        keys["file"] = text;
        return keys;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eq = text.find("='", pos);
        // Parsing stops at the first pair without an opening or closing quote; pairs read before
        // it are kept.
        if (eq == std::string::npos) {
            break;
        }
        size_t close = text.find('\'', eq + 2);
        if (close == std::string::npos) {
            break;
        }
        std::string key = text.substr(pos, eq - pos);
        key.erase(0, key.find_first_not_of(' '));
        keys[key] = text.substr(eq + 2, close - eq - 2);
        pos = close + 1;
    }
    return keys;
}

// Splits on commas and reads each part with atoi: "56,0,84,28" gives {56, 0, 84, 28}, a
// non-numeric part gives 0 and an empty text gives {0}.
std::vector<int> ParseNumbers(const std::string& text) {
    std::vector<int> numbers;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // On the last part comma is npos, so the length passed to substr is huge and takes the
        // rest of the text.
        numbers.push_back(std::atoi(text.substr(start, comma - start).c_str()));
        if (comma == std::string::npos) {
            return numbers;
        }
        start = comma + 1;
    }
}

// Attributes whose whole value is an image string; pictures embedded in label markup are found
// separately by AllImageUses.
const std::set<std::string> kImageAttributes = {
    "bkimage",       "normalimage",   "hotimage",         "pushedimage", "pushimage",
    "disabledimage", "selectedimage", "selectedhotimage", "foreimage"};

// ---- Archive ----

TEST(SkinArchive, EveryEntryIsEncryptedAndReadsWithThePassword) {
    ZipPtr zip = OpenEmbeddedArchive();
    ASSERT_TRUE(zip) << "the embedded skin is not a ZIP archive";
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    ASSERT_GT(count, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(zip.get(), index, 0, &stat), 0);
        std::string name = stat.name;
        SCOPED_TRACE(name);
        // Only the two folders of the program's layout, and no folder entries.
        EXPECT_TRUE(name.starts_with("skin/") || name.starts_with("default/"));
        EXPECT_FALSE(name.ends_with("/"));
        // Every entry must use the traditional PKWARE encryption, the scheme opened with the
        // password passed to ReadEntry.
        EXPECT_EQ(stat.encryption_method, ZIP_EM_TRAD_PKWARE);
        int error = ZIP_ER_OK;
        auto data = ReadEntry(zip.get(), index, kSkinArchivePassword, &error);
        ASSERT_TRUE(data) << "libzip error " << error;
        // The full decrypted length must match the uncompressed size recorded in the archive.
        EXPECT_EQ(data->size(), stat.size);
    }
}

TEST(SkinArchive, RefusesEveryEntryWithoutTheRightPassword) {
    ZipPtr zip = OpenEmbeddedArchive();
    ASSERT_TRUE(zip);
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        std::string name = zip_get_name(zip.get(), index, 0);
        SCOPED_TRACE(name);
        int error = ZIP_ER_OK;
        // Without a password libzip refuses to open the encrypted entry and reports
        // ZIP_ER_NOPASSWD.
        EXPECT_FALSE(ReadEntry(zip.get(), index, nullptr, &error));
        EXPECT_EQ(error, ZIP_ER_NOPASSWD);
        // The traditional scheme checks one byte of the password up front, so a wrong one
        // is caught at the open or, rarely, by the CRC at the end; it never yields the file.
        auto wrong = ReadEntry(zip.get(), index, "kfw7272h4pqrs@mN");
        // If a wrong password happens to pass both the header byte and the CRC check, the bytes
        // read must still differ from the correct decryption.
        if (wrong) {
            EXPECT_NE(*wrong, ArchiveFiles().at(name));
        }
    }
}

// ---- Layouts ----

TEST(SkinLayouts, EveryWindowHasAWellFormedLayoutWithOneRootContainer) {
    for (const std::string& layout : kLayouts) {
        SCOPED_TRACE(layout);
        // Read from the raw archive rather than Layouts(), so a missing or malformed layout gets
        // its own message here.
        auto it = ArchiveFiles().find(LayoutPath(layout));
        ASSERT_NE(it, ArchiveFiles().end()) << "missing from the archive";
        std::string error;
        auto root = ParseLayout(it->second, &error);
        ASSERT_TRUE(root) << error;
        EXPECT_EQ(root->tag, "Window");
        EXPECT_TRUE(root->Attr("size"));
        int containers = 0;
        // Font definitions may sit beside the content; every other child counts, and exactly one
        // is allowed.
        for (const auto& child : root->children) {
            if (child->tag != "Font") {
                ++containers;
            }
        }
        EXPECT_EQ(containers, 1);
    }
}

TEST(SkinLayouts, WindowsHaveTheirSizesCaptionsAndFrames) {
    struct Case {
        const char* layout;
        const char* attribute;
        const char* value;
    };
    const Case cases[] = {
        {"Form_Main", "size", "870,578"},           {"Form_Main", "caption", "0,0,0,38"},
        {"Form_Main", "sizebox", "5,5,5,5"},        {"Form_Main", "showshadow", "true"},
        {"Form_Main", "shadowsize", "8"},           {"dlg_webbrowser", "size", "750,560"},
        {"dlg_webbrowser", "caption", "0,0,0,32"},  {"dlg_webbrowser", "showshadow", "true"},
        {"dlg_reg", "showshadow", "true"},          {"dlg_pay_buy_web", "size", "1058,700"},
        {"dlg_pay_buy_web", "caption", "0,0,0,38"}, {"dlg_show_recommend", "size", "618,340"},
        {"dlg_use_recommend", "size", "380,130"},   {"Form_user_info", "size", "294,276"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.attribute);
        // AttrOr gives "" for a missing attribute, so an absent value fails the comparison instead
        // of skipping it.
        EXPECT_EQ(LayoutRoot(c.layout).AttrOr(c.attribute), c.value);
    }
}

// Any leaves the initial visibility unchecked; Visible and Hidden check the visible attribute as
// IsHidden reads it.
enum class Shown { Any, Visible, Hidden };

// In attributes the value "*" asks only for a non-empty attribute; inside names an ancestor
// anywhere up the chain, not necessarily the direct parent.
struct RequiredControl {
    const char* name;
    const char* kind;  // a tag, or "layout" for any container
    Shown shown = Shown::Any;
    std::vector<std::pair<std::string, std::string>> attributes = {};  // "*": present
    const char* inside = nullptr;
};

bool KindMatches(const std::string& tag, const std::string& kind) {
    static const std::set<std::string> containers = {
        "VerticalLayout", "HorizontalLayout", "Container", "TabLayout", "AnimationTabLayout"};
    // "layout" accepts any of the five container tags; every other kind must equal the tag
    // exactly.
    return kind == "layout" ? containers.count(tag) > 0 : tag == kind;
}

// The controls the windows find by name, with what the windows count on about each.
const std::map<std::string, std::vector<RequiredControl>>& RequiredControls() {
    // Keyed by layout; the vectors only list what is checked, and their order does not matter
    // because each control is found by name.
    static const std::map<std::string, std::vector<RequiredControl>> table = {
        {"Form_Main",
         {
             {"pic_title", "Control"},
             {"text_title", "Label", Shown::Visible, {{"text", "Lumat模板 - 模板素材大全"}}},
             {"LayoutToolBox", "layout", Shown::Any, {{"width", "75"}}},
             {"btnToolBox", "Button", Shown::Any, {{"text", "工具箱"}}, "LayoutToolBox"},
             {"Layout_nameandkefu", "layout", Shown::Visible},
             {"LayoutNickname", "layout", Shown::Visible, {}, "Layout_nameandkefu"},
             {"tabUser", "TabLayout", Shown::Visible, {}, "LayoutNickname"},
             {"btnLogin", "Button", Shown::Visible, {{"text", "未登录"}}, "tabUser"},
             {"userNickname",
              "Button",
              Shown::Any,
              {{"align", "left"},
               {"showhtml", "true"},
               {"endellipsis", "true"},
               {"maxwidth", "190"}},
              "tabUser"},
             {"btnKefu",
              "Button",
              Shown::Visible,
              {{"text", "客服"}, {"width", "70"}},
              "Layout_nameandkefu"},
             {"btnMenu", "Button", Shown::Visible},
             {"btnMin", "Button", Shown::Visible},
             {"btnMax", "Button", Shown::Hidden},
             {"restorebtn", "Button", Shown::Visible},
             {"btnClose", "Button", Shown::Visible},
             {"Option01", "Option", Shown::Visible, {{"text", "PPT模板"}, {"height", "70"}}},
             {"Option03", "Option", Shown::Visible, {{"text", "WORD模板"}, {"height", "70"}}},
             {"Option02", "Option", Shown::Visible, {{"text", "EXCEL表格"}, {"height", "70"}}},
             {"Option04", "Option", Shown::Visible, {{"text", "推荐主题"}, {"height", "70"}}},
             {"Option08", "Option", Shown::Visible, {{"text", "合同模板"}, {"height", "70"}}},
             {"Option07", "Option", Shown::Visible, {{"text", "广告设计"}, {"height", "70"}}},
             {"Option05", "Option", Shown::Hidden, {{"text", "我的收藏"}, {"height", "70"}}},
             {"Option06", "Option", Shown::Hidden, {{"text", "我的下载"}, {"height", "70"}}},
             {"loadingurl_frame", "layout", Shown::Hidden},
             {"switch", "TabLayout", Shown::Visible},
             {"web_opt01", "WkeWebkit", Shown::Visible, {}, "switch"},
             {"web_opt02", "WkeWebkit", Shown::Visible, {}, "switch"},
             {"web_opt03", "WkeWebkit", Shown::Visible, {}, "switch"},
             {"web_opt04", "WkeWebkit", Shown::Visible, {}, "switch"},
             {"web_opt05", "WkeWebkit", Shown::Visible, {}, "switch"},
             {"web_opt06", "WkeWebkit", Shown::Visible, {}, "switch"},
             {"web_opt07", "WkeWebkit", Shown::Visible, {}, "switch"},
             {"web_opt08", "WkeWebkit", Shown::Visible, {}, "switch"},
             {"web_register2client", "WkeWebkit", Shown::Hidden, {}, "switch"},
             {"disconnect_frame", "layout", Shown::Visible, {{"padding", "500,200,0,0"}}, "switch"},
             {"404", "Control", Shown::Visible, {{"bkimage", "*"}}, "disconnect_frame"},
             {"btnRefresh", "Button", Shown::Visible, {{"text", "重试"}}, "disconnect_frame"},
         }},
        {"Form_Menu",
         {
             {"menuUpdate",
              "MenuElement",
              Shown::Visible,
              {{"text", " 检查更新"}, {"width", "110"}}},
             {"menuFeedback",
              "MenuElement",
              Shown::Visible,
              {{"text", " 意见反馈"}, {"width", "110"}}},
             {"menuAbout",
              "MenuElement",
              Shown::Visible,
              {{"text", " 关于我们"}, {"width", "110"}}},
         }},
        {"dlg_message",
         {
             {"caption", "Label", Shown::Visible},
             {"context", "Text", Shown::Visible},
             {"infoLogo", "Control", Shown::Hidden, {{"bkimage", "*"}}},
             {"errorLogo", "Control", Shown::Hidden, {{"bkimage", "*"}}},
             {"warnLogo", "Control", Shown::Hidden, {{"bkimage", "*"}}},
             {"btnYes", "Button", Shown::Visible, {{"text", "确定"}}},
             {"btnClose", "Button", Shown::Visible, {{"text", "取消"}}},
         }},
        {"Toast",
         {
             {"toastLayout", "HorizontalLayout", Shown::Visible},
             {"toastContent", "Text", Shown::Visible, {}, "toastLayout"},
         }},
        {"dlg_about",
         {
             {"LabelVersion", "Label", Shown::Visible},
             {"labelSite", "Label", Shown::Visible},
             {"buttonSite", "Button", Shown::Visible, {{"text", "http://www.lumat.cn"}}},
             {"CompanyName", "Label", Shown::Visible, {{"text", "*"}}},
             {"btnClose", "Button", Shown::Visible},
         }},
        {"dlg_download",
         {
             {"download_title", "Label", Shown::Visible},
             {"text_download_name", "Label", Shown::Visible},
             {"progress_download", "Progress", Shown::Visible, {{"min", "0"}, {"max", "100"}}},
             {"btn_stop_download", "Button", Shown::Visible},
             {"btn_open_file", "Button", Shown::Hidden},
             {"btnClose", "Button", Shown::Visible},
         }},
        {"dlg_reg",
         {
             {"userMobile", "Edit", Shown::Visible, {{"maxchar", "11"}, {"numberonly", "true"}}},
             {"verifyCode", "Edit", Shown::Visible, {{"maxchar", "6"}, {"numberonly", "true"}}},
             {"btnSendVeryfyCode", "Button", Shown::Visible, {{"text", "*"}}},
             {"btnMobileLogin", "Button", Shown::Visible, {{"enabled", "false"}}},
             {"btnWeChat", "Button", Shown::Visible, {{"normalimage", "*"}}},
             {"btnQQ", "Button", Shown::Visible, {{"normalimage", "*"}}},
             {"frame_protocol", "layout", Shown::Hidden},
             {"btn_service_protocol", "Button", Shown::Visible, {{"text", "*"}}, "frame_protocol"},
             {"btn_secret_protocol", "Button", Shown::Visible, {{"text", "*"}}, "frame_protocol"},
             {"btnClose", "Button", Shown::Visible},
         }},
        {"dlg_pay_buy_web",
         {
             {"text_title", "Label", Shown::Visible},
             {"btnClose", "Button", Shown::Visible},
             {"load_frame", "layout", Shown::Visible},
             {"load_price",
              "GifAnim",
              Shown::Visible,
              {{"bkimage", "file='gif/gif_loadprice.gif'"}},
              "load_frame"},
             {"main_frame", "layout", Shown::Hidden},
             {"web_opt", "WkeWebkit", Shown::Visible, {}, "main_frame"},
             {"disconnect_frame", "layout", Shown::Hidden},
             {"btnRefresh", "Button", Shown::Visible, {}, "disconnect_frame"},
         }},
        {"dlg_show_recommend",
         {
             {"RecommenderCode", "Label", Shown::Visible},
             {"btnCopyCode", "Button", Shown::Visible},
             {"CopyCodeOK", "Label", Shown::Any, {{"text", "*"}}},
             {"btnClose", "Button", Shown::Visible},
         }},
        {"dlg_use_recommend",
         {
             {"text_CDKEY", "Edit", Shown::Visible},
             {"btn_active", "Button", Shown::Visible},
             {"btnClose", "Button", Shown::Visible},
         }},
        {"dlg_webbrowser",
         {
             {"DlgFrame", "layout", Shown::Visible, {{"bordersize", "1"}}},
             {"caption", "Label", Shown::Visible, {{"font", "5"}, {"align", "left"}}},
             {"btnClose", "Button", Shown::Visible},
             {"step", "TabLayout", Shown::Visible},
             {"ie", "WkeWebkit", Shown::Visible, {}, "step"},
             {"404",
              "Control",
              Shown::Visible,
              {{"bkimage", "file='../default/icon/network_err.png'"}},
              "step"},
             {"btnRefresh", "Button", Shown::Visible, {{"text", "重 试"}}, "step"},
         }},
        {"Form_user_info",
         {
             {"UserInfoLogin", "layout", Shown::Hidden},
             {"UserInfo_Pic", "Control", Shown::Hidden, {}, "UserInfoLogin"},
             {"UserInfo_defaultPic",
              "Control",
              Shown::Visible,
              {{"bkimage", "*"}},
              "UserInfoLogin"},
             {"UserInfoAccount", "Label", Shown::Visible},
             {"pic_vip", "Label", Shown::Hidden, {{"bkimage", "*"}}},
             {"UserInfoCopyAccount", "Button", Shown::Visible},
             {"UserInfoUnLogin", "Button", Shown::Visible},
             {"text_time", "Label", Shown::Visible},
             {"text_vip", "Label", Shown::Visible},
             {"UserInfoVip", "Button", Shown::Hidden},
             {"btnBuyVIP2", "Button", Shown::Hidden},
             {"btnLogin", "Button", Shown::Visible},
             {"recommend", "layout", Shown::Visible},
             {"btn_recommend", "Button", Shown::Visible, {}, "recommend"},
             {"btn_myrecommend", "Button", Shown::Visible, {}, "recommend"},
         }},
    };
    return table;
}

TEST(SkinLayouts, EveryControlTheWindowsLookUpIsThereWithItsKindAndState) {
    for (const auto& [layout, controls] : RequiredControls()) {
        const Element& root = LayoutRoot(layout);
        for (const RequiredControl& control : controls) {
            SCOPED_TRACE(layout + ": " + control.name);
            // Found the way FindByName finds it, so for a repeated name this checks the first one
            // in document order.
            const Element* found = FindByName(root, control.name);
            // ASSERT returns from the whole test, so the first missing control ends the check of
            // every layout after it.
            ASSERT_NE(found, nullptr) << "no control of that name";
            EXPECT_TRUE(KindMatches(found->tag, control.kind)) << "is a " << found->tag;
            if (control.shown == Shown::Visible) {
                EXPECT_FALSE(IsHidden(*found)) << "hidden at first";
            } else if (control.shown == Shown::Hidden) {
                EXPECT_TRUE(IsHidden(*found)) << "visible at first";
            }
            for (const auto& [attribute, value] : control.attributes) {
                const std::string* actual = found->Attr(attribute);
                // This also ends the whole test at the first missing attribute.
                ASSERT_NE(actual, nullptr) << "no " << attribute;
                if (value != "*") {
                    EXPECT_EQ(*actual, value) << attribute;
                } else {
                    EXPECT_FALSE(actual->empty()) << attribute;
                }
            }
            if (control.inside != nullptr) {
                EXPECT_TRUE(IsInside(found, control.inside)) << "not inside " << control.inside;
            }
        }
    }
}

// Names of the direct children in order; an unnamed child, or a Font, appears as an empty string.
std::vector<std::string> ChildNames(const Element& element) {
    std::vector<std::string> names;
    for (const auto& child : element.children) {
        names.push_back(child->Name());
    }
    return names;
}

// Every text shown by a control below ancestor.
std::set<std::string> TextsBelow(const Element* ancestor) {
    std::set<std::string> texts;
    // A null ancestor yields an empty set, so the counts that follow fail instead of crashing.
    if (ancestor != nullptr) {
        for (const Element* element : AllElements(*ancestor)) {
            if (const std::string* text = element->Attr("text")) {
                texts.insert(*text);
            }
        }
    }
    return texts;
}

TEST(SkinLayouts, MainWindowPagesAndTabsAreInTheirPlaces) {
    const Element& main = LayoutRoot("Form_Main");
    const Element* pages = FindByName(main, "switch");
    ASSERT_NE(pages, nullptr);
    // The window selects pages by index: the lost-page screen is item 7.
    EXPECT_EQ(ChildNames(*pages),
              (std::vector<std::string>{"web_opt01", "web_opt02", "web_opt03", "web_opt04",
                                        "web_opt05", "web_opt06", "web_register2client",
                                        "disconnect_frame", "web_opt07", "web_opt08"}));
    const Element* user = FindByName(main, "tabUser");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(ChildNames(*user), (std::vector<std::string>{"btnLogin", "userNickname"}));

    // The category column: one group, top to bottom as the user sees it, 127 wide, with no
    // option checked in advance (the window checks one and relies on the change it raises).
    const Element* first = FindByName(main, "Option01");
    ASSERT_NE(first, nullptr);
    // The options' shared parent is the category column, whose width is checked rather than the
    // options'.
    const Element* column = first->parent;
    EXPECT_EQ(column->AttrOr("width"), "127");
    std::vector<std::string> options;
    for (const auto& child : column->children) {
        if (child->tag == "Option") {
            options.push_back(child->Name());
            // Every option must share the first one's group so that checking one unchecks the
            // others.
            EXPECT_EQ(child->AttrOr("group"), first->AttrOr("group"));
            EXPECT_NE(child->AttrOr("selected"), "true") << child->Name();
        }
    }
    // Options all lacking a group would still be equal to each other above, so a non-empty group
    // is required here.
    EXPECT_FALSE(first->AttrOr("group").empty());
    EXPECT_EQ(options, (std::vector<std::string>{"Option01", "Option03", "Option02", "Option04",
                                                 "Option08", "Option07", "Option05", "Option06"}));

    const Element* title = FindByName(main, "text_title");
    ASSERT_NE(title, nullptr);
    // The title label's parent is the title strip, which must be as tall as the main window's
    // 38-pixel caption area.
    EXPECT_EQ(title->parent->AttrOr("height"), "38");

    const Element* loading = FindByName(main, "loadingurl_frame");
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(TextsBelow(loading).count("一大波数据向你袭来..."), 1u);
    bool hasAnimation = false;
    // Every GifAnim below the loading frame is checked, and hasAnimation makes sure there is at
    // least one.
    for (const Element* element : AllElements(*loading)) {
        if (element->tag == "GifAnim") {
            hasAnimation = true;
            EXPECT_EQ(element->AttrOr("bkimage"), "file='gif/gir_loadurl.gif'");
            EXPECT_EQ(element->AttrOr("width"), "398");
            EXPECT_EQ(element->AttrOr("height"), "298");
        }
    }
    EXPECT_TRUE(hasAnimation);

    // TextsBelow takes the frame even when the lookup returns null, in which case both counts come
    // out zero.
    auto lost = TextsBelow(FindByName(main, "disconnect_frame"));
    EXPECT_EQ(lost.count("sorry 您访问的页面弄丢了"), 1u);
    EXPECT_EQ(lost.count("您可以尝试点击下面的重试按钮刷新"), 1u);
}

TEST(SkinLayouts, MenuListsItsThreeCommandsInOrder) {
    std::vector<std::string> items;
    for (const Element* element : AllElements(LayoutRoot("Form_Menu"))) {
        if (element->tag == "MenuElement") {
            items.push_back(element->Name());
        }
    }
    EXPECT_EQ(items, (std::vector<std::string>{"menuUpdate", "menuFeedback", "menuAbout"}));
}

TEST(SkinLayouts, SmallWindowsKeepTheArrangementTheirCodeExpects) {
    // The browser dialog: the page is item 0 of "step", the lost-page screen item 1; its
    // title bar is the 32-pixel caption strip.
    const Element& browser = LayoutRoot("dlg_webbrowser");
    const Element* step = FindByName(browser, "step");
    ASSERT_NE(step, nullptr);
    // Exactly two children, so index 1 exists and nothing else sits between page and lost-page
    // screen.
    ASSERT_EQ(step->children.size(), 2u);
    EXPECT_EQ(step->children[0]->Name(), "ie");
    auto lost = TextsBelow(step->children[1].get());
    EXPECT_EQ(lost.count("sorry 您访问的页面弄丢了"), 1u);
    EXPECT_EQ(lost.count("您可以尝试点击下面的重试按钮刷新"), 1u);
    EXPECT_EQ(lost.count("重 试"), 1u);
    const Element* caption = FindByName(browser, "caption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->parent->AttrOr("height"), "32");

    const Element* payTitle = FindByName(LayoutRoot("dlg_pay_buy_web"), "text_title");
    ASSERT_NE(payTitle, nullptr);
    EXPECT_EQ(payTitle->parent->AttrOr("height"), "38");

    // The download dialog's stop and open buttons take the same place.
    const Element& download = LayoutRoot("dlg_download");
    const Element* stop = FindByName(download, "btn_stop_download");
    const Element* open = FindByName(download, "btn_open_file");
    ASSERT_TRUE(stop && open);
    EXPECT_EQ(stop->parent, open->parent);
    // Both buttons must be direct children of one Container.
    EXPECT_EQ(stop->parent->tag, "Container");

    // So do the copy button and its confirmation.
    const Element& show = LayoutRoot("dlg_show_recommend");
    const Element* copy = FindByName(show, "btnCopyCode");
    const Element* copied = FindByName(show, "CopyCodeOK");
    ASSERT_TRUE(copy && copied);
    EXPECT_EQ(copy->parent, copied->parent);
    EXPECT_EQ(copy->parent->tag, "Container");
}

TEST(SkinLayouts, MessageBoxFindsItsTextButtonBeforeTheTitleBarClose) {
    // The message box relabels "btnClose" as "确定" when it shows one button: a lookup by name
    // must reach the text button, so it comes first; the title bar's close button shares the
    // name and floats over the caption after it.
    std::vector<const Element*> closes;
    // Collected in document order, the order a lookup by name walks.
    for (const Element* element : AllElements(LayoutRoot("dlg_message"))) {
        if (element->Name() == "btnClose") {
            closes.push_back(element);
        }
    }
    // NamesAreUniqueWithinALayout allows exactly this one duplicate, and only in this layout.
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0]->AttrOr("text"), "取消");
    EXPECT_NE(closes[0]->AttrOr("float"), "true");
    EXPECT_EQ(closes[1]->AttrOr("float"), "true");
    // The title bar's close button is drawn from an image rather than text.
    EXPECT_FALSE(closes[1]->AttrOr("normalimage").empty());
}

TEST(SkinLayouts, NamesAreUniqueWithinALayout) {
    for (const std::string& layout : kLayouts) {
        // Unnamed elements and Fonts have an empty Name and are not counted.
        std::map<std::string, int> counts;
        for (const Element* element : AllElements(LayoutRoot(layout))) {
            if (!element->Name().empty()) {
                ++counts[element->Name()];
            }
        }
        for (const auto& [name, count] : counts) {
            // The one duplicate the message box needs; any other repeated name fails.
            bool allowed = layout == "dlg_message" && name == "btnClose";
            EXPECT_TRUE(count == 1 || allowed) << layout << ": " << name << " x" << count;
        }
    }
}

TEST(SkinLayouts, EveryLayoutCarriesTheSameFontTableAndUsesOnlyItsFonts) {
    using FontTable = std::map<std::string, std::string>;  // id -> "name/size/bold"
    // The first layout's table becomes the reference every other layout must equal.
    std::optional<FontTable> reference;
    for (const std::string& layout : kLayouts) {
        SCOPED_TRACE(layout);
        const Element& root = LayoutRoot(layout);
        FontTable fonts;
        for (const auto& child : root.children) {
            if (child->tag == "Font") {
                // emplace returns false in second for an id already present; a missing bold reads
                // as "false", so an omitted and an explicit false compare equal.
                EXPECT_TRUE(fonts
                                .emplace(child->AttrOr("id"), child->AttrOr("name") + "/" +
                                                                  child->AttrOr("size") + "/" +
                                                                  child->AttrOr("bold", "false"))
                                .second)
                    << "font id " << child->AttrOr("id") << " twice";
            }
        }
        EXPECT_FALSE(fonts.empty());
        if (!reference) {
            reference = fonts;
        }
        // For the first layout this compares the table with itself, so only the later layouts are
        // really checked here.
        EXPECT_EQ(fonts, *reference);
        for (const Element* element : AllElements(root)) {
            // A font attribute anywhere in the layout must name an id defined in that layout's own
            // table.
            if (const std::string* font = element->Attr("font")) {
                EXPECT_EQ(fonts.count(*font), 1u) << element->Name() << " font " << *font;
            }
        }
    }
    ASSERT_TRUE(reference);
    // The reference table's font 0 must be exactly this family, size and weight.
    EXPECT_EQ(reference->at("0"), "Noto Sans CJK SC/12/false");
    // Font 5 is the one the main window measures nicknames with and the browser dialog's
    // caption uses.
    EXPECT_EQ(reference->count("5"), 1u);
}

TEST(SkinLayouts, OnlyTheWindowLibrarysVocabularyIsUsed) {
    // The root Window and the Font definitions have their own short attribute sets; every other
    // element must use a known tag and the general set.
    const std::set<std::string> windowAttributes = {
        "size", "caption", "sizebox", "roundcorner", "mininfo", "showshadow", "shadowsize"};
    const std::set<std::string> fontAttributes = {"id", "name", "size", "bold"};
    const std::set<std::string> elements = {"VerticalLayout",
                                            "HorizontalLayout",
                                            "TabLayout",
                                            "AnimationTabLayout",
                                            "Container",
                                            "Control",
                                            "Label",
                                            "Text",
                                            "Button",
                                            "Option",
                                            "Edit",
                                            "Progress",
                                            "GifAnim",
                                            "List",
                                            "ListContainerElement",
                                            "WkeWebkit",
                                            "Menu",
                                            "MenuElement"};
    const std::set<std::string> attributes = {"name",
                                              "text",
                                              "tooltip",
                                              "visible",
                                              "enabled",
                                              "width",
                                              "height",
                                              "maxwidth",
                                              "padding",
                                              "float",
                                              "pos",
                                              "bkcolor",
                                              "bordercolor",
                                              "bordersize",
                                              "borderround",
                                              "bkimage",
                                              "normalimage",
                                              "hotimage",
                                              "pushedimage",
                                              "pushimage",
                                              "disabledimage",
                                              "selectedimage",
                                              "selectedhotimage",
                                              "foreimage",
                                              "font",
                                              "textcolor",
                                              "hottextcolor",
                                              "disabledtextcolor",
                                              "selectedtextcolor",
                                              "showhtml",
                                              "endellipsis",
                                              "align",
                                              "valign",
                                              "textpadding",
                                              "userdata",
                                              "childpadding",
                                              "inset",
                                              "group",
                                              "selected",
                                              "maxchar",
                                              "numberonly",
                                              "min",
                                              "max",
                                              "value"};
    for (const std::string& layout : kLayouts) {
        for (const Element* element : AllElements(LayoutRoot(layout))) {
            SCOPED_TRACE(layout + ": <" + element->tag + " " + element->Name() + ">");
            const std::set<std::string>* allowed = &attributes;
            if (element->tag == "Window") {
                allowed = &windowAttributes;
            } else if (element->tag == "Font") {
                allowed = &fontAttributes;
                // Font definitions are allowed only as direct children of the Window.
                EXPECT_EQ(element->parent->tag, "Window");
            } else {
                EXPECT_EQ(elements.count(element->tag), 1u) << "unknown element";
            }
            std::set<std::string> seen;
            for (const auto& [key, value] : element->attributes) {
                EXPECT_EQ(allowed->count(key), 1u) << "unknown attribute " << key;
                // A repeated attribute would otherwise go unnoticed, since Attr returns only the
                // first.
                EXPECT_TRUE(seen.insert(key).second) << "attribute " << key << " twice";
                if (key.ends_with("color")) {
                    // Any attribute ending in "color" must be '#' plus eight hex digits, nine
                    // characters in all, such as #FF336699.
                    EXPECT_TRUE(value.size() == 9 && value[0] == '#' &&
                                value.find_first_not_of("0123456789ABCDEFabcdef", 1) ==
                                    std::string::npos)
                        << key << "=" << value << " is not #AARRGGBB";
                }
                if (key == "float") {
                    // A floating control is placed only by its pos, so float without pos is
                    // rejected.
                    EXPECT_TRUE(element->Attr("pos")) << "a floating control needs pos";
                }
            }
        }
    }
}

// ---- Images ----

struct ImageUse {
    // Where the picture is used, for the failure trace: layout, control name and attribute, or a
    // "code:" label.
    std::string where;
    std::string text;                  // the image string
    // Set only when the element gives both width and height; pictures found inside markup never
    // get one.
    std::optional<ImageSize> control;  // fixed width and height of the control, if any
};

std::vector<ImageUse> AllImageUses() {
    std::vector<ImageUse> uses;
    for (const std::string& layout : kLayouts) {
        for (const Element* element : AllElements(LayoutRoot(layout))) {
            std::optional<ImageSize> control;
            // Both dimensions are required; atoi turns a non-numeric value into 0.
            if (element->Attr("width") && element->Attr("height")) {
                control = ImageSize{std::atoi(element->AttrOr("width").c_str()),
                                    std::atoi(element->AttrOr("height").c_str())};
            }
            for (const auto& [key, value] : element->attributes) {
                std::string where = layout + ": " + element->Name() + " " + key;
                // The whole value of an image attribute is one image string.
                if (kImageAttributes.count(key)) {
                    uses.push_back({where, value, control});
                }
                // Inline pictures of label markup: {i file}.
                for (size_t at = value.find("{i "); at != std::string::npos;
                     at = value.find("{i ", at + 1)) {
                    // The file name is the text between "{i " and the next '}'.
                    size_t end = value.find('}', at);
                    uses.push_back({where, value.substr(at + 3, end - at - 3), std::nullopt});
                }
            }
        }
    }
    // Pictures the main window names in code: the user area's login-type marks, three
    // 28-pixel states side by side, and the drop-down mark of the nickname markup.
    for (const char* kind : {"pic_login_qq", "pic_login_wechat", "pic_login_tel"}) {
        // For "pic_login_qq" this gives file='../default/button/pic_login_qq.png' with source
        // 56,0,84,28, the third 28-pixel cell, drawn into the 28 by 28 dest 0,5,28,33.
        uses.push_back({std::string("code: ") + kind,
                        std::string("file='../default/button/") + kind +
                            ".png' dest='0,5,28,33' source='56,0,84,28'",
                        std::nullopt});
    }
    uses.push_back({"code: nickname markup", "images/arrow.png", std::nullopt});
    return uses;
}

TEST(SkinImages, EveryPictureInUseIsInTheArchiveWithItsDoubleSizeTwin) {
    const auto& files = ArchiveFiles();
    std::vector<ImageUse> uses = AllImageUses();
    // More than 50 uses guards against layouts silently failing to parse and leaving too few
    // pictures to check.
    ASSERT_GT(uses.size(), 50u);
    for (const ImageUse& use : uses) {
        SCOPED_TRACE(use.where + " = " + use.text);
        auto keys = ParseImageString(use.text);
        // A string without a file key reads as "", which resolves to "skin", a name no entry has.
        auto path = ResolveFromLayoutFolder(keys["file"]);
        // ASSERT ends the test at the first bad picture, so fix the failures one at a time.
        ASSERT_TRUE(path) << "climbs out of the archive";
        auto file = files.find(*path);
        ASSERT_NE(file, files.end()) << *path << " is not in the archive";
        auto twin = files.find(DoubleSizeName(*path));
        ASSERT_NE(twin, files.end()) << DoubleSizeName(*path) << " is not in the archive";

        auto size = ReadImageSize(file->second);
        ASSERT_TRUE(size) << "neither PNG nor GIF89a";
        auto twinSize = ReadImageSize(twin->second);
        ASSERT_TRUE(twinSize);
        // The twin must be exactly twice as large each way: a 28x28 picture needs a 56x56 twin.
        EXPECT_EQ(*twinSize, (ImageSize{size->width * 2, size->height * 2}));
        if (path->ends_with(".gif")) {
            // The NETSCAPE2.0 application extension is what makes a GIF repeat.
            EXPECT_NE(file->second.find("NETSCAPE2.0"), std::string::npos) << "does not loop";
        }

        // Rectangles are in single-size pixels and must fit the picture.
        if (keys.count("source")) {
            // Left and top must not be negative and right and bottom must lie inside the picture:
            // source 56,0,84,28 needs a picture at least 84 wide and 28 high.
            auto s = ParseNumbers(keys["source"]);
            ASSERT_EQ(s.size(), 4u);
            EXPECT_TRUE(s[0] >= 0 && s[1] >= 0 && s[2] <= size->width && s[3] <= size->height);
        }
        if (keys.count("corner")) {
            // The left and right corners together must be narrower than the picture, and top and
            // bottom shorter, so a middle part is left to stretch.
            auto c = ParseNumbers(keys["corner"]);
            ASSERT_EQ(c.size(), 4u);
            EXPECT_LT(c[0] + c[2], size->width);
            EXPECT_LT(c[1] + c[3], size->height);
        }
        // A picture that is not stretched is drawn pixel for pixel: a dest box, or else a
        // control of fixed size, is exactly as big as the picture (or its source cell).
        if (!keys.count("corner")) {
            // Without a source the whole picture is drawn.
            ImageSize drawn = *size;
            if (keys.count("source")) {
                auto s = ParseNumbers(keys["source"]);
                // The drawn size is the source cell: 84 - 56 = 28 wide and 28 - 0 = 28 high.
                drawn = {s[2] - s[0], s[3] - s[1]};
            }
            if (keys.count("dest")) {
                auto d = ParseNumbers(keys["dest"]);
                ASSERT_EQ(d.size(), 4u);
                // dest 0,5,28,33 is 28 by 28, matching that cell.
                EXPECT_EQ((ImageSize{d[2] - d[0], d[3] - d[1]}), drawn) << "dest";
            } else if (use.control) {
                // The control's fixed size is compared only when no dest box is given.
                EXPECT_EQ(*use.control, drawn) << "control size";
            }
        }
    }
}

}  // namespace
