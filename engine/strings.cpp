// Engine strings: the texts handed to callbacks, and strings a host makes for itself.

#include "engine/engine_internal.h"

using namespace wke_engine;

namespace {

std::string Narrow(const char* text, size_t length, bool stopAtNull) {
    if (!text)
        return {};
    if (stopAtNull) {
        size_t n = 0;
        while (n < length && text[n] != 0) ++n;
        length = n;
    }
    return std::string(text, length);
}

void Assign(wkeString string, std::string text) {
    if (!string)
        return;
    string->utf8 = std::move(text);
    string->wideValid = false;
}

}  // namespace

extern "C" {

const char* wkeGetString(const wkeString string) {
    return string ? string->utf8.c_str() : "";
}

const wchar_t* wkeGetStringW(const wkeString string) {
    if (!string)
        return L"";
    if (!string->wideValid) {
        string->wide = Utf8ToWide(string->utf8);
        string->wideValid = true;
    }
    return string->wide.c_str();
}

const char* wkeToString(const wkeString string) {
    return wkeGetString(string);
}

const wchar_t* wkeToStringW(const wkeString string) {
    return wkeGetStringW(string);
}

// The length counts bytes and ends early at a null byte.
void wkeSetString(wkeString string, const char* text, size_t length) {
    Assign(string, Narrow(text, length, true));
}

void wkeSetStringWithoutNullTermination(wkeString string, const char* text, size_t length) {
    Assign(string, Narrow(text, length, false));
}

// The length counts characters and ends early at a null character.
void wkeSetStringW(wkeString string, const wchar_t* text, size_t length) {
    if (!text) {
        Assign(string, {});
        return;
    }
    size_t n = 0;
    while (n < length && text[n] != 0) ++n;
    Assign(string, WideToUtf8(text, n));
}

wkeString wkeCreateString(const char* text, size_t length) {
    auto* string = new wkeStringObject;
    wkeSetString(string, text, length);
    return string;
}

wkeString wkeCreateStringWithoutNullTermination(const char* text, size_t length) {
    auto* string = new wkeStringObject;
    wkeSetStringWithoutNullTermination(string, text, length);
    return string;
}

wkeString wkeCreateStringW(const wchar_t* text, size_t length) {
    auto* string = new wkeStringObject;
    wkeSetStringW(string, text, length);
    return string;
}

// The length in bytes of the UTF-8 text.
size_t wkeGetStringLen(wkeString string) {
    return string ? string->utf8.size() : 0;
}

// Only for strings made by wkeCreateString...; the engine's own strings belong to it.
void wkeDeleteString(wkeString string) {
    delete string;
}

}  // extern "C"
