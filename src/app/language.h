#pragma once

// Language lookups. Every user-visible label and message of the client is a key of the
// language file, "language/cn.dat" beside the executable: an OLE compound file with one
// stream per section ("Text" for labels, "Message" for message boxes). A stream holds the
// UTF-16LE strings "key=value", each ending with a null character, the sequence ending with
// an empty string, and the whole is scrambled (ScrambleLanguageStream). tools/mklang writes
// these files from language/*.txt with the format functions below, so that writer and
// reader cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace lumat::app {

inline constexpr wchar_t kTextSection[] = L"Text";
inline constexpr wchar_t kMessageSection[] = L"Message";
// The key, in the Message section, of the title every keyed message box carries.
inline constexpr wchar_t kMessageTitleKey[] = L"Title";

// The client's language code page: 936 (simplified Chinese) in this build; 950 selects the
// traditional Chinese file.
inline constexpr int kLanguageCodePage = 936;
inline constexpr int kTraditionalCodePage = 950;

// A stream must be shorter than this many bytes. A longer one is refused as a whole rather
// than read in part, so a lookup never sees a value cut off by the limit.
inline constexpr size_t kLanguageStreamLimit = 131072;
// Every scrambled 32-bit word is XORed with this value (only its low 16 bits change).
inline constexpr uint32_t kLanguageScrambleMask = 0x3B3B;
// The buffer, in characters with the terminator, that labels and messages are read into.
inline constexpr size_t kLanguageTextChars = 260;

// ---- Stream format (shared with tools/mklang) ----

// XORs every little-endian 32-bit word at offsets 0, 4, 8, ... whose offset + 4 is less than
// the stream's length with kLanguageScrambleMask; the bytes from the first word that fails
// that test on stay as they are. The test depends only on the length, so the same call
// scrambles and unscrambles.
void ScrambleLanguageStream(std::string& bytes);

// The unscrambled stream for the given entries: each entry as UTF-16LE with a null character,
// then the empty string that ends the sequence. Entries are taken as given ("key=value", or
// anything else a test wants to store).
std::string EncodeLanguageEntries(const std::vector<std::wstring>& entries);

// Searches an unscrambled stream for the first entry whose text before its first "=" equals
// key exactly, and gives the text after that "=". Entries without "=" are skipped. The scan
// stops at the empty string that ends the sequence, and at any damage: a trailing odd byte
// is ignored, and an entry that the stream ends before terminating is not taken.
bool FindLanguageValue(std::string_view unscrambled, std::wstring_view key, std::wstring& value);

// ---- Where the language file is ----

// "tw.dat" for code page 950, "cn.dat" for every other.
std::filesystem::path LanguageFileName(int codePage);

// Replaces the folder the language files are taken from; an empty path restores the
// default, the "language" folder beside the executable. Tests use it to read files they
// made; the client never calls it.
void SetLanguageFolder(const std::filesystem::path& folder);
std::filesystem::path LanguageFolder();

// The language file for a code page: LanguageFolder() / LanguageFileName(codePage).
std::filesystem::path LanguageFilePath(int codePage = kLanguageCodePage);

// ---- Lookups ----

// Looks key up in section of the given language file. On a hit copies the value, at most
// length - 1 characters, into out and returns true. On a miss, or when the file or stream
// cannot be opened or is damaged or too long, copies fallback (cut the same way) and returns
// false. The file is opened afresh for each lookup, so a replaced file takes effect at once.
bool LookupInFile(const std::filesystem::path& file, const std::wstring& section,
                  const std::wstring& key, const std::wstring& fallback, std::wstring& out,
                  size_t length);

// LookupInFile on LanguageFilePath().
bool Lookup(const std::wstring& section, const std::wstring& key, const std::wstring& fallback,
            std::wstring& out, size_t length);

// A label or notice: Lookup("Text", key, "", 260); empty text on a miss.
std::wstring Text(const std::wstring& key);

// Shows a message box and returns its result (IDOK 1, IDYES 6, IDNO 7, ...). The window layer
// installs the real one; owner, text, title and kind (an MB_... style value) are passed as
// they are.
using MessagePresenter = std::function<int(HWND owner, const std::wstring& text,
                                           const std::wstring& title, unsigned kind)>;

// Installs the presenter ShowMessage uses; an empty one restores the default, which writes
// "title: text" to stderr and returns 1 (IDOK) so that code running without windows still
// reports what it would have shown.
void SetMessagePresenter(MessagePresenter presenter);

// A keyed message box: the title is the Message section's "Title", the text the Message
// section's key. When the text is empty and a fallback is given, the fallback (at most 260
// characters) is shown instead. Returns the presenter's result.
int ShowMessage(const std::wstring& key, HWND owner, unsigned kind,
                const wchar_t* fallback = nullptr);

}  // namespace lumat::app
