/*
 * Looks up language strings in the language file. A lookup resolves the file path from the folder
 * override or the executable's folder, reads one section stream through libgsf and unscrambles it
 * in place, then scans its UTF-16LE entries for the key and cuts the value to the caller's buffer
 * length. On any failure, the fallback is cut the same way instead. The folder override and the
 * message presenter are shared state, guarded by one mutex. ShowMessage builds its title and text
 * from two lookups and hands them to the presenter.
 */
#include "app/language.h"

#include <glib-object.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/codepage.h"
#include "platform/folders.h"

namespace lumat::app {

namespace {

constexpr char16_t kEntryEnd = u'\0';
constexpr char16_t kKeyValueSeparator = u'=';

// The index-th UTF-16 code unit, little-endian: the bytes 0x3D 0x00 give u'='. The caller keeps 2
// * index + 1 below bytes.size().
char16_t UnitAt(std::string_view bytes, size_t index) {
    auto low = static_cast<unsigned char>(bytes[2 * index]);
    auto high = static_cast<unsigned char>(bytes[2 * index + 1]);
    return static_cast<char16_t>(low | (high << 8));
}

// Copies text as if into a buffer of length characters with its terminator. For length 5, "abcdef"
// becomes "abcd", "abcd" stays whole, and length 0 gives an empty string.
std::wstring CutToBuffer(const std::wstring& text, size_t length) {
    if (length == 0)
        return {};
    return text.size() < length ? text : text.substr(0, length - 1);
}

// GObject handles released on every path out of a lookup.
struct GObjectUnref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};
using InputPtr = std::unique_ptr<GsfInput, GObjectUnref>;
using InfilePtr = std::unique_ptr<GsfInfile, GObjectUnref>;

// call_once runs gsf_init a single time even when lookups from several threads arrive together.
void InitGsfOnce() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Reads a whole stream of the language file, unscrambled. Returns false when the file or
// the stream cannot be opened or read, or the stream reaches the size limit.
bool ReadSection(const std::filesystem::path& file, const std::wstring& section,
                 std::string& bytes) {
    InitGsfOnce();
    // Failures are reported only through the null handle, so each GError is cleared at once.
    GError* error = nullptr;
    InputPtr source(gsf_input_stdio_new(file.c_str(), &error));
    g_clear_error(&error);
    if (!source)
        return false;
    InfilePtr storage(gsf_infile_msole_new(source.get(), &error));
    g_clear_error(&error);
    if (!storage)
        return false;
    std::string name = platform::WideToUtf8(section);
    InputPtr stream(gsf_infile_child_by_name(storage.get(), name.c_str()));
    if (!stream)
        return false;
    gsf_off_t size = gsf_input_size(stream.get());
    // Zero-length, negative and oversized streams are all refused; a stream of exactly 131072
    // bytes fails.
    if (size <= 0 || static_cast<uint64_t>(size) >= kLanguageStreamLimit)
        return false;
    bytes.assign(static_cast<size_t>(size), '\0');
    auto* target = reinterpret_cast<guint8*>(bytes.data());
    if (gsf_input_read(stream.get(), bytes.size(), target) == nullptr)
        return false;
    // The scramble is its own inverse, so applying it to the stored bytes unscrambles them.
    ScrambleLanguageStream(bytes);
    return true;
}

// Function-local statics are built on first use, so they are ready even when called during static
// initialisation elsewhere.
std::mutex& SettingsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::filesystem::path& FolderOverride() {
    static std::filesystem::path folder;
    return folder;
}

MessagePresenter& Presenter() {
    static MessagePresenter presenter;
    return presenter;
}

}  // namespace

void ScrambleLanguageStream(std::string& bytes) {
    // For an 8-byte stream only the word at offset 0 changes; the word at 4 fails 4 + 4 < 8 and
    // stays as stored.
    for (size_t offset = 0; offset + 4 < bytes.size(); offset += 4) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i)
            word |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
        word ^= kLanguageScrambleMask;
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((word >> (8 * i)) & 0xFF);
    }
}

std::string EncodeLanguageEntries(const std::vector<std::wstring>& entries) {
    std::string bytes;
    auto put = [&bytes](char16_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    };
    for (const std::wstring& entry : entries) {
        for (char16_t unit : platform::WideToUtf16(entry)) put(unit);
        put(kEntryEnd);
    }
    // The ending empty string is one more null unit, so a stream ends with two null units in a
    // row.
    put(kEntryEnd);
    return bytes;
}

bool FindLanguageValue(std::string_view unscrambled, std::wstring_view key, std::wstring& value) {
    const std::u16string wanted = platform::WideToUtf16(key);
    const size_t units = unscrambled.size() / 2;
    size_t start = 0;
    while (start < units) {
        size_t end = start;
        size_t separator = units;
        while (end < units && UnitAt(unscrambled, end) != kEntryEnd) {
            // Only the first "=" is recorded, so a value may itself contain "=".
            if (separator == units && UnitAt(unscrambled, end) == kKeyValueSeparator)
                separator = end;
            ++end;
        }
        // An entry the stream ends before terminating is damage; an empty one ends the list.
        if (end == units || end == start)
            return false;
        // The length check runs first, so the unit comparison never reads past the key's span.
        if (separator != units && separator - start == wanted.size()) {
            bool same = true;
            for (size_t i = 0; same && i < wanted.size(); ++i)
                same = UnitAt(unscrambled, start + i) == wanted[i];
            if (same) {
                std::u16string text;
                text.reserve(end - separator - 1);
                for (size_t i = separator + 1; i < end; ++i) text.push_back(UnitAt(unscrambled, i));
                value = platform::Utf16ToWide(text);
                return true;
            }
        }
        // The next entry begins just after this entry's null terminator.
        start = end + 1;
    }
    return false;
}

std::filesystem::path LanguageFileName(int codePage) {
    return codePage == kTraditionalCodePage ? "tw.dat" : "cn.dat";
}

void SetLanguageFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(SettingsMutex());
    FolderOverride() = folder;
}

std::filesystem::path LanguageFolder() {
    {
        std::lock_guard lock(SettingsMutex());
        if (!FolderOverride().empty())
            return FolderOverride();
    }
    return platform::ExecutableDir() / "language";
}

std::filesystem::path LanguageFilePath(int codePage) {
    return LanguageFolder() / LanguageFileName(codePage);
}

bool LookupInFile(const std::filesystem::path& file, const std::wstring& section,
                  const std::wstring& key, const std::wstring& fallback, std::wstring& out,
                  size_t length) {
    std::string bytes;
    std::wstring value;
    if (ReadSection(file, section, bytes) && FindLanguageValue(bytes, key, value)) {
        out = CutToBuffer(value, length);
        return true;
    }
    out = CutToBuffer(fallback, length);
    return false;
}

bool Lookup(const std::wstring& section, const std::wstring& key, const std::wstring& fallback,
            std::wstring& out, size_t length) {
    return LookupInFile(LanguageFilePath(), section, key, fallback, out, length);
}

std::wstring Text(const std::wstring& key) {
    std::wstring text;
    Lookup(kTextSection, key, L"", text, kLanguageTextChars);
    return text;
}

void SetMessagePresenter(MessagePresenter presenter) {
    std::lock_guard lock(SettingsMutex());
    Presenter() = std::move(presenter);
}

int ShowMessage(const std::wstring& key, HWND owner, unsigned kind, const wchar_t* fallback) {
    std::wstring title;
    std::wstring text;
    // Each of the two lookups opens and reads the file on its own.
    Lookup(kMessageSection, kMessageTitleKey, L"", title, kLanguageTextChars);
    Lookup(kMessageSection, key, L"", text, kLanguageTextChars);
    if (text.empty() && fallback != nullptr)
        text = std::wstring(fallback).substr(0, kLanguageTextChars);

    // The presenter is copied under the lock and called outside it. A presenter that installs
    // another presenter or shows a further message therefore does not block on the mutex.
    MessagePresenter presenter;
    {
        std::lock_guard lock(SettingsMutex());
        presenter = Presenter();
    }
    if (presenter)
        return presenter(owner, text, title, kind);
    std::fprintf(stderr, "%s: %s\n", platform::WideToUtf8(title).c_str(),
                 platform::WideToUtf8(text).c_str());
    return 1;
}

}  // namespace lumat::app
