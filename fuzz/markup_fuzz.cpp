// The skin's small text formats (uilib/ui_parse.h): the inline markup of labels, image
// strings, attribute lists and values, all taken from layouts and language texts.

#include "fuzz/fuzz_check.h"
#include "platform/codepage.h"
#include "uilib/ui_parse.h"

using namespace DuiLib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = lumat::platform::Utf8ToWide(lumat::fuzz::Bytes(data, size));

    // Markup only ever drops characters: tags go, {n} becomes one line break.
    size_t textChars = 0;
    for (const MarkupRun& run : ParseMarkup(text)) {
        if (run.kind == MarkupRun::Kind::Text) {
            FUZZ_CHECK(!run.text.empty());
            textChars += run.text.size();
        }
    }
    FUZZ_CHECK(textChars <= text.size());
    FUZZ_CHECK(MarkupPlainText(text).size() <= text.size());

    ImageAttributes image = ParseImageString(text);
    FUZZ_CHECK(image.fade >= 0 && image.fade <= 255);
    for (const auto& [name, value] : ParseAttributeList(text)) FUZZ_CHECK(!name.empty());
    ParseColor(text);
    ParseRect(text);
    ParseSize(text);
    ParseBool(text);

    const std::string path(lumat::fuzz::Bytes(data, size));
    // An archive path never climbs out: no part of it is "..", ".", or empty.
    const std::string normal = NormalizeArchivePath("skin", path);
    size_t partStart = 0;
    while (!normal.empty() && partStart <= normal.size()) {
        size_t slash = normal.find('/', partStart);
        if (slash == std::string::npos)
            slash = normal.size();
        std::string_view part(normal.data() + partStart, slash - partStart);
        FUZZ_CHECK(!part.empty() && part != "." && part != ".." && part.find('\\') == part.npos);
        partStart = slash + 1;
    }
    HighResolutionName(path);
    return 0;
}
