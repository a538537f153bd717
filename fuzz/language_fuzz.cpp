// The language stream reader (app/language.h): a section of the language file, unscrambled
// and searched for a key, as every label and message lookup does.

#include <string>

#include "app/language.h"
#include "fuzz/fuzz_check.h"

using namespace lumat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string stream(fuzz::Bytes(data, size));
    std::string unscrambled = stream;
    app::ScrambleLanguageStream(unscrambled);
    std::string back = unscrambled;
    app::ScrambleLanguageStream(back);
    FUZZ_CHECK(back == stream);

    std::wstring value;
    app::FindLanguageValue(unscrambled, app::kMessageTitleKey, value);
    app::FindLanguageValue(unscrambled, L"", value);
    app::FindLanguageValue(stream, L"DeleteRecordFail", value);

    // A stream the writer made gives back what it was given.
    const std::wstring key(L"k");
    std::wstring text;
    for (char c : stream) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    if (text.find(L'\0') == std::wstring::npos) {
        const std::string made = app::EncodeLanguageEntries({L"=x", key + L"=" + text});
        FUZZ_CHECK(app::FindLanguageValue(made, key, value) && value == text);
    }
    return 0;
}
