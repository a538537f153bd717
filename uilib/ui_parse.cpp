/*
 * Parses the skin's text formats with no window involved: rectangle arithmetic, attribute values
 * (colours, integers, booleans, rectangles, sizes), attribute lists, image strings, label markup,
 * layout XML and archive paths. Most parsers share the same small helpers: Trim strips wide
 * whitespace, ParseInt reads a clamped decimal, and ParseInts splits comma lists for rectangles
 * and sizes. ParseMarkup turns label text into styled runs with a stack of saved styles, and
 * MarkupPlainText reuses it. ParseXml drives GLib's GMarkup parser with two callbacks that build
 * the XmlNode tree on a stack of open elements.
 */
#include "uilib/ui_parse.h"

#include <glib.h>

#include <algorithm>
#include <cwctype>

#include "platform/codepage.h"
#include "platform/text_util.h"

namespace DuiLib {

using lumat::platform::Utf8ToWide;

// Each edge is taken from the tighter side, e.g. {0,0,10,10} with {5,5,20,20} gives {5,5,10,10}.
bool CDuiRect::Intersect(const RECT& o) {
    RECT r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
    // Rectangles that only touch, such as {0,0,10,10} and {10,0,20,10}, leave a zero width here,
    // so they count as not intersecting. The rectangle is then zeroed and false is returned.
    if (r.right <= r.left || r.bottom <= r.top) {
        *static_cast<RECT*>(this) = RECT{};
        return false;
    }
    *static_cast<RECT*>(this) = r;
    return true;
}

void CDuiRect::Union(const RECT& o) {
    // An empty or inverted rectangle adds nothing, so a union with it leaves this one as it is.
    if (o.right <= o.left || o.bottom <= o.top)
        return;
    // When this rectangle is empty by IsEmpty, it takes the other one whole, so its own stray
    // coordinates never widen the result.
    if (IsEmpty()) {
        *static_cast<RECT*>(this) = o;
        return;
    }
    left = std::min(left, o.left);
    top = std::min(top, o.top);
    right = std::max(right, o.right);
    bottom = std::max(bottom, o.bottom);
}

namespace {

// Strips leading and trailing characters that iswspace accepts. It returns a view into the
// caller's text, so that text must outlive the result.
std::wstring_view Trim(std::wstring_view t) {
    while (!t.empty() && std::iswspace(t.front())) t.remove_prefix(1);
    while (!t.empty() && std::iswspace(t.back())) t.remove_suffix(1);
    return t;
}

// Accepts one to eight hex digits, so the value always fits in 32 bits. Any character that
// HexDigitValue rejects (a negative result) fails the whole parse.
std::optional<uint32_t> ParseHex(std::wstring_view digits) {
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    uint32_t v = 0;
    for (wchar_t c : digits) {
        int d = lumat::platform::HexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

// Splits "a,b,c,d" into up to n integers.
void ParseInts(std::wstring_view text, int* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        size_t comma = text.find(L',');
        out[i] = ParseInt(text.substr(0, comma));
        if (comma == std::wstring_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
}

// Lengths must match, and then each pair of characters is compared after towlower.
bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

}  // namespace

std::optional<uint32_t> ParseColor(std::wstring_view text) {
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    // The length checks count the '#', so 7 means six digits, which are made opaque ("#FF0000"
    // gives 0xFFFF0000), and 9 means eight digits, which are taken as they are. Any other digit
    // count is refused.
    if (text.front() == L'#') {
        auto v = ParseHex(text.substr(1));
        if (!v)
            return std::nullopt;
        if (text.size() == 7)
            return *v | 0xFF000000u;
        if (text.size() == 9)
            return *v;
        return std::nullopt;
    }
    // After "0x" any one to eight digits are taken as they stand, with no alpha added, so "0xFF"
    // gives 0x000000FF. A bare "0x" falls through to the decimal path, which refuses it because
    // 'x' is not a digit.
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
        return ParseHex(text.substr(2));
    // A decimal colour may carry no sign and no other character. At most ten digits are read into
    // 64 bits, so "4294967295" is accepted while anything above 0xFFFFFFFF is refused.
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return std::nullopt;
    if (text.size() > 10)
        return std::nullopt;
    uint64_t v = 0;
    for (wchar_t c : text) v = v * 10 + static_cast<uint64_t>(c - L'0');
    if (v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

// Reading stops at the first non-digit, so "12px" gives 12, and a lone sign or empty text gives 0.
int ParseInt(std::wstring_view text) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) {
        negative = text.front() == L'-';
        text.remove_prefix(1);
    }
    int64_t v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            break;
        // The magnitude saturates at 0x7FFFFFFF instead of overflowing. A huge negative number
        // therefore gives -2147483647.
        v = v * 10 + (c - L'0');
        if (v > 0x7FFFFFFF)
            v = 0x7FFFFFFF;
    }
    return static_cast<int>(negative ? -v : v);
}

// Any other word, such as "yes" or "false", falls through to ParseInt and reads as 0, which is
// false.
bool ParseBool(std::wstring_view text) {
    text = Trim(text);
    if (EqualsAsciiNoCase(text, L"true"))
        return true;
    return ParseInt(text) != 0;
}

RECT ParseRect(std::wstring_view text) {
    int v[4] = {0, 0, 0, 0};
    ParseInts(text, v, 4);
    return RECT{v[0], v[1], v[2], v[3]};
}

SIZE ParseSize(std::wstring_view text) {
    int v[2] = {0, 0};
    ParseInts(text, v, 2);
    return SIZE{v[0], v[1]};
}

// Each pair needs a name, then '=', then a value in single or double quotes that runs to the next
// matching quote. Parsing stops at the first pair that breaks this shape, and keeps the pairs read
// before it. Duplicate names are all kept, in order.
std::vector<std::pair<std::wstring, std::wstring>> ParseAttributeList(std::wstring_view text) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::iswspace(text[i])) ++i;
        size_t nameStart = i;
        while (i < text.size() && text[i] != L'=' && !std::iswspace(text[i])) ++i;
        std::wstring name(text.substr(nameStart, i - nameStart));
        while (i < text.size() && std::iswspace(text[i])) ++i;
        if (i >= text.size() || text[i] != L'=')
            break;
        ++i;
        while (i < text.size() && std::iswspace(text[i])) ++i;
        if (i >= text.size() || (text[i] != L'"' && text[i] != L'\''))
            break;
        wchar_t quote = text[i++];
        size_t end = text.find(quote, i);
        if (end == std::wstring_view::npos)
            break;
        // A pair with an empty name, as in ="x", is skipped, but reading goes on after it.
        if (!name.empty())
            out.emplace_back(std::move(name), std::wstring(text.substr(i, end - i)));
        i = end + 1;
    }
    return out;
}

bool ImageAttributes::isFullPath() const {
    return EqualsAsciiNoCase(resType, L"fullpath");
}

ImageAttributes ParseImageString(std::wstring_view text) {
    ImageAttributes imageAttributes;
    text = Trim(text);
    // Text with no '=' is taken whole as the file name, so "a.png" and "file='a.png'" describe the
    // same image.
    if (text.find(L'=') == std::wstring_view::npos) {
        imageAttributes.file = std::wstring(text);
        return imageAttributes;
    }
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::iswspace(text[i])) ++i;
        size_t keyStart = i;
        while (i < text.size() && text[i] != L'=' && !std::iswspace(text[i])) ++i;
        std::wstring_view key = text.substr(keyStart, i - keyStart);
        while (i < text.size() && std::iswspace(text[i])) ++i;
        if (i >= text.size() || text[i] != L'=')
            break;
        ++i;
        while (i < text.size() && std::iswspace(text[i])) ++i;
        std::wstring_view value;
        // A quoted value runs to the matching quote, or to the end when that quote is missing. In
        // that case i passes the end and the loop stops.
        if (i < text.size() && (text[i] == L'\'' || text[i] == L'"')) {
            wchar_t quote = text[i++];
            size_t end = text.find(quote, i);
            if (end == std::wstring_view::npos)
                end = text.size();
            value = text.substr(i, end - i);
            i = end + 1;
        } else {
            // An unquoted value runs up to the next whitespace, so "fade=200 xtiled=true" gives
            // two keys.
            size_t start = i;
            while (i < text.size() && !std::iswspace(text[i])) ++i;
            value = text.substr(start, i - start);
        }
        // Keys are matched case-sensitively, and a repeated key overwrites the earlier value.
        if (key == L"file" || key == L"res") {
            imageAttributes.file = std::wstring(value);
        } else if (key == L"restype") {
            imageAttributes.resType = std::wstring(value);
        } else if (key == L"dest") {
            imageAttributes.dest = ParseRect(value);
            imageAttributes.hasDest = true;
        } else if (key == L"source") {
            imageAttributes.source = ParseRect(value);
            imageAttributes.hasSource = true;
        } else if (key == L"corner") {
            imageAttributes.corner = ParseRect(value);
        } else if (key == L"fade") {
            // The fade value is clamped to 0..255, so "fade='300'" paints fully opaque.
            imageAttributes.fade = std::clamp(ParseInt(value), 0, 255);
        } else if (key == L"xtiled") {
            imageAttributes.xTiled = ParseBool(value);
        } else if (key == L"ytiled") {
            imageAttributes.yTiled = ParseBool(value);
        } else if (key == L"hole") {
            imageAttributes.hole = ParseBool(value);
        }
    }
    return imageAttributes;
}

// ---- Markup ----

namespace {

// The style in force at one point of the markup. A font of -1 means the control's own font, and an
// empty link means outside any {a}.
struct MarkupStyle {
    int font = -1;
    bool hasColor = false;
    uint32_t color = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::wstring link;
};

}  // namespace

std::vector<MarkupRun> ParseMarkup(std::wstring_view text) {
    std::vector<MarkupRun> runs;
    // Each opening tag pushes the style it replaces; its closing tag pops the last push of the
    // same letter, so a stray closing tag leaves the style alone.
    std::vector<std::pair<wchar_t, MarkupStyle>> stack;
    MarkupStyle style;
    std::wstring pending;

    // Ends the current text run with the style in force. Every tag that changes the style, and
    // every non-text run, calls this first, so no run ever mixes two styles.
    auto flush = [&] {
        if (pending.empty())
            return;
        MarkupRun run;
        run.kind = MarkupRun::Kind::Text;
        run.text = std::move(pending);
        run.font = style.font;
        run.hasColor = style.hasColor;
        run.color = style.color;
        run.bold = style.bold;
        run.italic = style.italic;
        run.underline = style.underline;
        run.link = style.link;
        runs.push_back(std::move(run));
        pending.clear();
    };
    // Restores the style saved by the latest push of this letter and also drops every push made
    // after it. So in "{b}{i}x{/b}y", the {/b} ends both bold and italic for "y", and a later {/i}
    // finds nothing to pop.
    auto pop = [&](wchar_t letter) {
        for (size_t k = stack.size(); k > 0; --k) {
            if (stack[k - 1].first == letter) {
                style = stack[k - 1].second;
                stack.erase(stack.begin() + static_cast<ptrdiff_t>(k - 1), stack.end());
                return true;
            }
        }
        return false;
    };

    size_t i = 0;
    while (i < text.size()) {
        wchar_t c = text[i];
        if (c == L'\n') {
            flush();
            MarkupRun nl;
            nl.kind = MarkupRun::Kind::NewLine;
            runs.push_back(nl);
            ++i;
            continue;
        }
        if (c != L'{') {
            pending.push_back(c);
            ++i;
            continue;
        }
        // A '{' with no '}' after it makes the rest of the text literal.
        size_t close = text.find(L'}', i + 1);
        if (close == std::wstring_view::npos) {
            pending.append(text.substr(i));
            break;
        }
        std::wstring_view tag = text.substr(i + 1, close - i - 1);
        std::wstring_view arg;
        bool closing = !tag.empty() && tag.front() == L'/';
        if (closing)
            tag.remove_prefix(1);
        // A tag longer than one character must have a space after its letter, and what follows is
        // the trimmed argument. So "{bold}" gets letter 0 and stays literal text.
        wchar_t letter = tag.empty() ? 0 : tag.front();
        if (tag.size() > 1) {
            if (tag[1] != L' ')
                letter = 0;
            else
                arg = Trim(tag.substr(2));
        }
        bool known = true;
        if (closing) {
            // Only single letters that can open a style close one. A closing tag with no open
            // match still flushes and is consumed without showing, while "{/x}", "{/n}" and "{/}"
            // stay literal.
            if (arg.empty() && tag.size() == 1 &&
                std::wstring_view(L"fcbiua").find(letter) != std::wstring_view::npos) {
                flush();
                pop(letter);
            } else {
                known = false;
            }
        } else {
            switch (letter) {
                case L'f':
                    if (arg.empty()) {
                        known = false;
                        break;
                    }
                    flush();
                    stack.emplace_back(L'f', style);
                    style.font = ParseInt(arg);
                    break;
                case L'c': {
                    auto color = ParseColor(arg);
                    if (!color) {
                        known = false;
                        break;
                    }
                    flush();
                    stack.emplace_back(L'c', style);
                    style.hasColor = true;
                    style.color = *color;
                    break;
                }
                // An argument after b, u or a closing-tag-free letter such as "{b x}" is ignored,
                // and the tag still applies.
                case L'b':
                    flush();
                    stack.emplace_back(L'b', style);
                    style.bold = true;
                    break;
                case L'u':
                    flush();
                    stack.emplace_back(L'u', style);
                    style.underline = true;
                    break;
                case L'a':
                    flush();
                    stack.emplace_back(L'a', style);
                    // A link with no target still needs a non-empty value to mark its runs as a
                    // link, so "#" is used.
                    style.link = arg.empty() ? L"#" : std::wstring(arg);
                    break;
                case L'i':
                    flush();
                    // The one letter serves two tags: "{i}" starts italic and pushes a style,
                    // while "{i file}" emits an image run and changes no style.
                    if (arg.empty()) {
                        stack.emplace_back(L'i', style);
                        style.italic = true;
                    } else {
                        MarkupRun img;
                        img.kind = MarkupRun::Kind::Image;
                        img.text = std::wstring(arg);
                        runs.push_back(std::move(img));
                    }
                    break;
                case L'x': {
                    if (arg.empty()) {
                        known = false;
                        break;
                    }
                    flush();
                    MarkupRun sp;
                    sp.kind = MarkupRun::Kind::Space;
                    sp.space = ParseInt(arg);
                    runs.push_back(sp);
                    break;
                }
                case L'n':
                    if (!arg.empty()) {
                        known = false;
                        break;
                    }
                    flush();
                    {
                        MarkupRun nl;
                        nl.kind = MarkupRun::Kind::NewLine;
                        runs.push_back(nl);
                    }
                    break;
                default:
                    known = false;
            }
        }
        // The whole unrecognised tag, braces included, joins the pending text in the current
        // style.
        if (!known)
            pending.append(text.substr(i, close - i + 1));
        i = close + 1;
    }
    flush();
    return runs;
}

std::wstring MarkupPlainText(std::wstring_view text) {
    std::wstring out;
    // Space and image runs contribute nothing to the plain text.
    for (const MarkupRun& run : ParseMarkup(text)) {
        if (run.kind == MarkupRun::Kind::Text)
            out += run.text;
        else if (run.kind == MarkupRun::Kind::NewLine)
            out += L'\n';
    }
    return out;
}

// ---- XML ----

const std::wstring* XmlNode::Attribute(std::wstring_view name) const {
    // Names are compared exactly, case included, and the first match wins when an attribute is
    // repeated.
    for (const auto& [key, value] : attributes)
        if (key == name)
            return &value;
    return nullptr;
}

namespace {

struct XmlBuild {
    std::vector<XmlNode> stack;
    std::optional<XmlNode> root;
};

void OnStart(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values,
             gpointer data, GError** error) {
    auto* b = static_cast<XmlBuild*>(data);
    // The stack holds the open ancestors, so with 256 of them open the new element would sit at
    // depth 257 and is refused.
    if (b->stack.size() >= kMaxXmlDepth) {
        // An error set here ends the parse; the open elements are freed one level each.
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                    "elements nested deeper than %zu levels", kMaxXmlDepth);
        return;
    }
    XmlNode node;
    node.tag = Utf8ToWide(element);
    // GMarkup ends both arrays with null, and they always have the same length.
    for (size_t i = 0; names[i] != nullptr; ++i)
        node.attributes.emplace_back(Utf8ToWide(names[i]), Utf8ToWide(values[i]));
    b->stack.push_back(std::move(node));
}

void OnEnd(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    auto* b = static_cast<XmlBuild*>(data);
    // GMarkup pairs this call with a successful OnStart, so the stack is not empty here. The
    // element closed with nothing left open becomes the root, and the others are appended to their
    // parent in document order.
    XmlNode node = std::move(b->stack.back());
    b->stack.pop_back();
    if (b->stack.empty())
        b->root = std::move(node);
    else
        b->stack.back().children.push_back(std::move(node));
}

}  // namespace

std::optional<XmlNode> ParseXml(std::string_view utf8, std::string* error) {
    if (utf8.size() >= 3 && static_cast<unsigned char>(utf8[0]) == 0xEF &&
        static_cast<unsigned char>(utf8[1]) == 0xBB && static_cast<unsigned char>(utf8[2]) == 0xBF)
        utf8.remove_prefix(3);
    // Only element callbacks are set, so text and CDATA between tags are dropped, and only tags
    // and attributes reach the tree.
    GMarkupParser parser{};
    parser.start_element = OnStart;
    parser.end_element = OnEnd;
    XmlBuild build;
    GMarkupParseContext* ctx =
        g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &build, nullptr);
    GError* err = nullptr;
    // end_parse runs only after parse succeeds. It is what reports a document cut off with
    // elements still open.
    bool ok =
        g_markup_parse_context_parse(ctx, utf8.data(), static_cast<gssize>(utf8.size()), &err) &&
        g_markup_parse_context_end_parse(ctx, &err);
    g_markup_parse_context_free(ctx);
    // The context is freed first, so the callbacks can no longer touch build. When no GError was
    // set but no root was built, the fixed message is reported instead.
    if (!ok || !build.root) {
        if (error != nullptr)
            *error = err != nullptr ? err->message : "no root element";
        if (err != nullptr)
            g_error_free(err);
        return std::nullopt;
    }
    return std::move(build.root);
}

// ---- Paths ----

std::string NormalizeArchivePath(std::string_view folder, std::string_view path) {
    std::string joined;
    // A leading '/' or '\\' ignores folder. Otherwise the folder is joined with a '/', and doubled
    // slashes collapse later as empty parts.
    bool absolute = !path.empty() && (path.front() == '/' || path.front() == '\\');
    if (!absolute) {
        joined.assign(folder);
        joined += '/';
    }
    joined.append(path);
    std::vector<std::string> parts;
    std::string part;
    auto push = [&] {
        // Empty and "." parts vanish. A ".." pops the previous part, or does nothing at the root.
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else {
            parts.push_back(part);
        }
        part.clear();
    };
    // For example, folder "skin/dlg" and path "..\\img\\a.png" give the parts skin, img, a.png,
    // which are joined as "skin/img/a.png". The result never starts with '/', and it is empty when
    // every part is removed.
    for (char c : joined) {
        if (c == '/' || c == '\\')
            push();
        else
            part += c;
    }
    push();
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += '/';
        out += p;
    }
    return out;
}

std::string HighResolutionName(std::string_view path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // Only '/' separates folders here. A dot inside a folder name is not taken as an extension, so
    // "a.b/c" gives "a.b/c@2x".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(path) + "@2x";
    return std::string(path.substr(0, dot)) + "@2x" + std::string(path.substr(dot));
}

}  // namespace DuiLib
