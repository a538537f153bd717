#pragma once

// The text formats of the skin, parsed without any window: layout XML, attribute values
// (colours, rectangles, sizes), image strings, the inline markup of labels and archive
// paths. Every function here is pure and total: bad input gives a default or an empty
// result, never an exception.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uilib/ui_defs.h"

namespace DuiLib {

// ---- Values ----

// "#AARRGGBB", "#RRGGBB" (opaque), "0xAARRGGBB" or a decimal number; nullopt otherwise.
std::optional<uint32_t> ParseColor(std::wstring_view text);
// Leading decimal integer with optional sign; 0 when there is none.
int ParseInt(std::wstring_view text);
// "true" (any case) or a non-zero number.
bool ParseBool(std::wstring_view text);
// "l,t,r,b"; missing parts are 0.
RECT ParseRect(std::wstring_view text);
// "cx,cy"; missing parts are 0.
SIZE ParseSize(std::wstring_view text);

// name="value" pairs as the Default entries and ApplyAttributeList carry them. Values are
// quoted with double quotes and may contain single quotes; escaped \" is not supported.
std::vector<std::pair<std::wstring, std::wstring>> ParseAttributeList(std::wstring_view text);

// ---- Image strings ----

// "file='a.png' dest='l,t,r,b' source='l,t,r,b' corner='l,t,r,b' fade='200' restype='fullpath'",
// or a bare file name. Unknown keys are ignored.
struct ImageAttributes {
    std::wstring file;
    std::wstring resType;  // "fullpath": file is a path on disk, not in the skin
    bool hasDest = false;
    RECT dest;
    bool hasSource = false;
    RECT source;
    RECT corner;
    int fade = 255;
    bool xTiled = false;
    bool yTiled = false;
    bool hole = false;

    bool empty() const { return file.empty(); }
    bool isFullPath() const;
};
ImageAttributes ParseImageString(std::wstring_view text);

// ---- Inline markup of labels ("showhtml") ----
//
// {f N}…{/f} font by id, {c #RRGGBB}…{/c} colour, {b}…{/b} bold, {i}…{/i} italic,
// {u}…{/u} underline, {a url}…{/a} link, {x N} N pixels of space, {i file} an inline image,
// {n} a line break. Anything else in braces stays as literal text.
struct MarkupRun {
    enum class Kind { Text, Space, Image, NewLine };
    Kind kind = Kind::Text;
    std::wstring text;  // Text: the characters; Image: the file; link runs: see link
    int font = -1;      // -1: the control's own font
    bool hasColor = false;
    uint32_t color = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::wstring link;  // non-empty inside {a …}
    int space = 0;      // Space: pixels before scaling
};
std::vector<MarkupRun> ParseMarkup(std::wstring_view text);
// The plain text of a markup string: text runs only, line breaks as "\n".
std::wstring MarkupPlainText(std::wstring_view text);

// ---- Layout XML ----

struct XmlNode {
    std::wstring tag;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::vector<XmlNode> children;

    // The first value of the attribute, or nullptr.
    const std::wstring* Attribute(std::wstring_view name) const;
};

// The deepest nesting of elements a layout may have (the root is at depth 1). The skin's
// layouts stay far below it; a deeper document is refused, because building, laying out
// and destroying a tree all go down it recursively and would run out of stack.
inline constexpr size_t kMaxXmlDepth = 256;

// Parses UTF-8 XML (a leading byte-order mark is skipped). The result is the document's
// root element; nullopt with a reason in error when the text is not well formed or nests
// elements deeper than kMaxXmlDepth.
std::optional<XmlNode> ParseXml(std::string_view utf8, std::string* error = nullptr);

// ---- Archive paths ----

// Joins a relative path to a folder inside the archive and normalises it: "\" becomes "/",
// "." parts go, ".." removes the previous part and is dropped at the root, so a path can
// never leave the archive. A path starting with "/" is taken from the root.
std::string NormalizeArchivePath(std::string_view folder, std::string_view path);

// The "@2x" twin of an image path ("a/b.png" -> "a/b@2x.png").
std::string HighResolutionName(std::string_view path);

}  // namespace DuiLib
