/*
 * Tests language files: text sources compiled by the mklang tool into compound files whose
 * per-section streams hold null-terminated UTF-16 "key=value" entries, scrambled by
 * ScrambleLanguageStream. Files come either from running the built tool or from WriteCompoundFile,
 * which writes streams the tool would never produce. They are read back through LookupInFile,
 * FindLanguageValue, Text, Lookup and ShowMessage. LanguageFileTest gives each test a temporary
 * folder and resets the process-wide language folder and message presenter afterwards, so tests
 * that set them do not leak into others.
 */
#include "app/language.h"

#include <glib-object.h>
#include <glib.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/folders.h"
#include "support/temp_env.h"

namespace lumat::app {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempEnv;
using test::WriteFile;

// Outcome of one mklang run: exitCode stays -1 when the tool could not start or did not exit
// normally, and errors holds what it wrote to stderr.
struct ToolRun {
    int exitCode = -1;
    std::string errors;
};

// Runs the real mklang that the build made, as the build itself does.
ToolRun RunMklang(const std::vector<std::string>& args) {
    // argv[0] is the tool path; the pointers collected below point into all, which must outlive
    // g_spawn_sync.
    std::vector<std::string> all = {LUMAT_MKLANG_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gchar* errors = nullptr;
    gint status = 0;
    GError* error = nullptr;
    ToolRun run;
    // Standard output is discarded and standard error is captured into errors; status is the raw
    // wait status, decoded below.
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                      nullptr, &errors, &status, &error)) {
        // A spawn failure is reported as a test failure and the run returns with exitCode -1, so
        // callers comparing exit codes fail too.
        ADD_FAILURE() << "cannot start mklang: " << error->message;
        g_clear_error(&error);
        return run;
    }
    // A tool killed by a signal counts as -1 rather than as any exit code a test expects.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.errors = errors ? errors : "";
    g_free(errors);
    return run;
}

// Deleter for unique_ptr holding gsf objects; a null pointer is skipped, so a failed constructor
// leaves nothing to release.
struct GObjectUnref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};

// Writes a compound file with the given streams exactly as given (already scrambled or
// not), for stream sizes and damage that mklang would never produce.
void WriteCompoundFile(const fs::path& path,
                       const std::vector<std::pair<std::string, std::string>>& streams) {
    // libgsf must be initialised before any of its objects are made; this helper and ReadRawStream
    // each call it, as either may run first.
    gsf_init();
    std::unique_ptr<GsfOutput, GObjectUnref> sink(gsf_output_stdio_new(path.c_str(), nullptr));
    // ASSERT_* in a void helper only returns from the helper; the calling test goes on and meets
    // the broken file through its own checks.
    ASSERT_TRUE(sink);
    std::unique_ptr<GsfOutfile, GObjectUnref> storage(gsf_outfile_msole_new(sink.get()));
    ASSERT_TRUE(storage);
    for (const auto& [name, bytes] : streams) {
        // Each stream is a plain child of the root storage, named as given, written in one block
        // and closed before the next child is made.
        std::unique_ptr<GsfOutput, GObjectUnref> child(
            gsf_outfile_new_child(storage.get(), name.c_str(), FALSE));
        ASSERT_TRUE(child);
        ASSERT_TRUE(gsf_output_write(child.get(), bytes.size(),
                                     reinterpret_cast<const guint8*>(bytes.data())));
        ASSERT_TRUE(gsf_output_close(child.get()));
    }
    // Closing the storage closes the file too.
    ASSERT_TRUE(gsf_output_close(GSF_OUTPUT(storage.get())));
}

// Returns a scrambled copy, so WriteCompoundFile can store bytes in the form the language files
// keep them.
std::string Scrambled(std::string bytes) {
    ScrambleLanguageStream(bytes);
    return bytes;
}

// The stream bytes exactly as stored in the file.
std::string ReadRawStream(const fs::path& path, const char* name) {
    // Each failure returns a marker string instead of stopping, so a failed comparison shows where
    // reading broke off.
    gsf_init();
    std::unique_ptr<GsfInput, GObjectUnref> source(gsf_input_stdio_new(path.c_str(), nullptr));
    if (!source)
        return "<no file>";
    std::unique_ptr<GsfInfile, GObjectUnref> storage(gsf_infile_msole_new(source.get(), nullptr));
    if (!storage)
        return "<not a compound file>";
    std::unique_ptr<GsfInput, GObjectUnref> stream(gsf_infile_child_by_name(storage.get(), name));
    if (!stream)
        return "<no stream>";
    // The buffer is sized from the stream's own length and filled in one read; the bytes are not
    // unscrambled.
    std::string bytes(static_cast<size_t>(gsf_input_size(stream.get())), '\0');
    gsf_input_read(stream.get(), bytes.size(), reinterpret_cast<guint8*>(bytes.data()));
    return bytes;
}

// hit is LookupInFile's return value; text is the output it wrote.
struct LookupResult {
    bool hit;
    std::wstring text;
};

LookupResult LookupAt(const fs::path& file, const std::wstring& section, const std::wstring& key,
                      const std::wstring& fallback = L"<fallback>", size_t length = 260) {
    // text starts as "<untouched>" so a lookup that never writes its output shows up in
    // comparisons; the default length of 260 is the one most tests here use.
    LookupResult result{false, L"<untouched>"};
    result.hit = LookupInFile(file, section, key, fallback, result.text, length);
    return result;
}

class LanguageFileTest : public ::testing::Test {
  protected:
    // The language folder and message presenter are process-wide settings; clearing them keeps one
    // test's folder or presenter out of the next.
    void TearDown() override {
        SetLanguageFolder({});
        SetMessagePresenter(nullptr);
    }

    // Builds a language file from source with the real tool and returns its path.
    fs::path Make(const std::string& source, const std::string& name = "lang.dat",
                  bool permissive = false) {
        // The source sits beside the output as name plus ".txt", inside the test's temporary root.
        fs::path input = env_.root() / (name + ".txt");
        fs::path output = env_.root() / name;
        WriteFile(input, source);
        std::vector<std::string> args;
        // --permissive makes the tool accept what the strict run refuses in the tests below: bare
        // entries, duplicate keys, nameless keys and overlong values.
        if (permissive)
            args.push_back("--permissive");
        args.push_back(input.string());
        args.push_back(output.string());
        ToolRun run = RunMklang(args);
        // A failed build is reported with the tool's stderr, but the path is still returned, so
        // the test goes on and its lookups fail visibly.
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        return output;
    }

    TempEnv env_;
};

// A source that uses every feature of the format: a byte order mark, comments, blank lines,
// a CR LF line, escapes, "=" inside values, an empty value, a character outside the BMP.
const std::string kSource =
    "\xEF\xBB\xBF# comment=not an entry\n"
    "; another=comment\n"
    "\n"
    "[Text]\n"
    "Hello=\xE4\xBD\xA0\xE5\xA5\xBD\n"
    "Equation=a=b==c\r\n"
    "Empty=\n"
    "Escaped=line1\\nline2\\ttab\\\\end\n"
    "Emoji=\xF0\x9F\x98\x80 ok\n"
    "title=lower case\n"
    "Spaced = kept as written\n"
    "[Message]\n"
    "Title=Caption\n"
    "Hello=message hello\n";

// Keys match in full and by case. Spaces around "=" belong to the key and value ("Spaced " hits,
// "Spaced" misses), the first "=" splits key from value, and escapes come back decoded.
TEST_F(LanguageFileTest, LookupsFindExactKeysInTheirOwnSection) {
    fs::path file = Make(kSource);
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        bool hit;
        std::wstring text;
    };
    const Case cases[] = {
        {L"Text", L"Hello", true, L"\u4F60\u597D"},
        {L"Text", L"Equation", true, L"a=b==c"},
        {L"Text", L"Empty", true, L""},
        {L"Text", L"Escaped", true, L"line1\nline2\ttab\\end"},
        {L"Text", L"Emoji", true, L"\U0001F600 ok"},
        {L"Text", L"title", true, L"lower case"},
        {L"Text", L"Spaced ", true, L" kept as written"},
        {L"Message", L"Title", true, L"Caption"},
        {L"Message", L"Hello", true, L"message hello"},
        // Case matters, and the whole text before "=" must match.
        {L"Text", L"hello", false, L"<fallback>"},
        {L"Text", L"HELLO", false, L"<fallback>"},
        {L"Text", L"Title", false, L"<fallback>"},
        {L"Text", L"Hell", false, L"<fallback>"},
        {L"Text", L"Hello ", false, L"<fallback>"},
        {L"Text", L"Spaced", false, L"<fallback>"},
        {L"Text", L"Equation=a", false, L"<fallback>"},
        {L"Text", L"", false, L"<fallback>"},
        // Comments are not entries; sections do not share keys.
        {L"Text", L"# comment", false, L"<fallback>"},
        {L"Message", L"Equation", false, L"<fallback>"},
        {L"Nowhere", L"Hello", false, L"<fallback>"},
    };
    for (const Case& c : cases) {
        LookupResult result = LookupAt(file, c.section, c.key);
        EXPECT_EQ(result.hit, c.hit)
            << platform::WideToUtf8(c.section) << "/" << platform::WideToUtf8(c.key);
        EXPECT_EQ(result.text, c.text) << platform::WideToUtf8(c.key);
    }
}

// Built in permissive mode, since the strict tool refuses each of these lines.
TEST_F(LanguageFileTest, FirstOfDuplicateKeysWinsAndEntriesWithoutEqualsAreSkipped) {
    fs::path file = Make(
        "[Text]\n"
        "Lonely\n"
        "Dup=first\n"
        "Dup=second\n"
        "Lonely=after the bare entry\n"
        "=nameless\n",
        "odd.dat", /*permissive=*/true);
    // A lookup stops at the first matching key, so the later "Dup=second" is never returned.
    EXPECT_EQ(LookupAt(file, L"Text", L"Dup").text, L"first");
    // The bare "Lonely" entry neither matches nor ends the search.
    LookupResult lonely = LookupAt(file, L"Text", L"Lonely");
    EXPECT_TRUE(lonely.hit);
    EXPECT_EQ(lonely.text, L"after the bare entry");
    // An empty key matches the entry that starts with "="; in kSource, which has no such entry,
    // the empty key misses.
    EXPECT_EQ(LookupAt(file, L"Text", L"").text, L"nameless");
}

// The length counts a terminator: at most length minus one characters come back, whether value or
// fallback. With length 4 the value keeps its two leading characters plus "a", and the fallback
// becomes "fal"; lengths 0 and 1 leave both empty.
TEST_F(LanguageFileTest, ValuesAndFallbacksAreCutToTheBufferLength) {
    fs::path file = Make(
        "[Text]\nLong=\xE4\xBD\xA0\xE5\xA5\xBD"
        "abcdef\n");
    struct Case {
        size_t length;
        std::wstring value;
        std::wstring fallback;
    };
    const Case cases[] = {
        {0, L"", L""},
        {1, L"", L""},
        {2, L"\u4F60", L"f"},
        {4, L"\u4F60\u597Da", L"fal"},
        {8, L"\u4F60\u597Dabcde", L"fallbac"},
        {9, L"\u4F60\u597Dabcdef", L"fallback"},
        {260, L"\u4F60\u597Dabcdef", L"fallback"},
    };
    for (const Case& c : cases) {
        LookupResult hit = LookupAt(file, L"Text", L"Long", L"fallback", c.length);
        EXPECT_TRUE(hit.hit);
        EXPECT_EQ(hit.text, c.value) << "length " << c.length;
        LookupResult miss = LookupAt(file, L"Text", L"Absent", L"fallback", c.length);
        EXPECT_FALSE(miss.hit);
        EXPECT_EQ(miss.text, c.fallback) << "length " << c.length;
    }
}

// Worked for length 9: the words at 0 and 4 pass 0 + 4 < 9 and 4 + 4 < 9 and are scrambled, while
// the word at 8 fails 8 + 4 < 9 and stays. Scrambling is XOR with 0x3B, so doing it twice restores
// the bytes.
TEST(LanguageStream, ScrambleChangesOnlyWordsThatEndBeforeTheLastByte) {
    // "x" marks the bytes that change: the low two bytes of each word whose offset + 4 is
    // less than the length.
    const std::pair<size_t, const char*> cases[] = {
        {0, ""},
        {1, "."},
        {2, ".."},
        {3, "..."},
        {4, "...."},
        {5, "xx..."},
        {6, "xx...."},
        {7, "xx....."},
        {8, "xx......"},
        {9, "xx..xx..."},
        {12, "xx..xx......"},
        {13, "xx..xx..xx..."},
    };
    for (const auto& [length, mask] : cases) {
        std::string original;
        // A different byte value at each position makes any moved or wrongly changed byte visible.
        for (size_t i = 0; i < length; ++i) original.push_back(static_cast<char>(0x41 + 7 * i));
        std::string bytes = original;
        ScrambleLanguageStream(bytes);
        ASSERT_EQ(bytes.size(), length);
        for (size_t i = 0; i < length; ++i) {
            char expected = mask[i] == 'x' ? static_cast<char>(original[i] ^ 0x3B) : original[i];
            EXPECT_EQ(bytes[i], expected) << "length " << length << " byte " << i;
        }
        ScrambleLanguageStream(bytes);
        EXPECT_EQ(bytes, original) << "length " << length;
    }
}

TEST_F(LanguageFileTest, StreamsAreStoredAsScrambledUtf16WithAClosingEmptyString) {
    fs::path file = Make("[Text]\nA=1\nB=xy\n");
    // "A=1\0B=xy\0\0" in UTF-16LE is 20 bytes: the words at 0, 4, 8 and 12 are scrambled,
    // the one at 16 is not.
    std::string expected(
        "A\0=\0"
        "1\0\0\0"
        "B\0=\0"
        "x\0y\0"
        "\0\0\0\0",
        20);
    // Only the first two bytes of each scrambled four-byte word are flipped, as in the scramble
    // test's masks.
    for (size_t offset : {0, 4, 8, 12}) {
        expected[offset] ^= 0x3B;
        expected[offset + 1] ^= 0x3B;
    }
    EXPECT_EQ(ReadRawStream(file, "Text"), expected);
}

// The limit is 131072 bytes: 131070 and 131071 still load, while 131072 and larger streams miss as
// if the key were absent.
TEST_F(LanguageFileTest, StreamsOfTheLimitOrLongerAreRefused) {
    // A stream of the requested size: a short entry, a filler entry, the closing empty
    // string and, for odd sizes, one stray byte.
    auto stream = [](size_t size) {
        size_t fillerUnits = size / 2 - 14;  // 8 units "Big=yes\0", 5 "Pad=\0", 1 closing
        std::string bytes =
            EncodeLanguageEntries({L"Big=yes", L"Pad=" + std::wstring(fillerUnits, L'p')});
        if (size % 2)
            bytes.push_back('\x7F');
        return bytes;
    };
    // For 131070, fillerUnits is 65535 - 14 = 65521, and 14 + 65521 units give exactly 131070
    // bytes; 131071 adds the stray byte, which still leaves both entries readable.
    const std::pair<size_t, bool> cases[] = {
        {131070, true}, {131071, true}, {131072, false}, {131073, false}, {262144, false}};
    for (const auto& [size, readable] : cases) {
        fs::path file = env_.root() / ("size" + std::to_string(size) + ".dat");
        std::string bytes = stream(size);
        ASSERT_EQ(bytes.size(), size);
        WriteCompoundFile(file, {{"Text", Scrambled(bytes)}});
        EXPECT_EQ(LookupAt(file, L"Text", L"Big").hit, readable) << size;
        // A length of 70000 exceeds every filler here, so Pad comes back whole; when the stream is
        // refused, the text is the 10-character "<fallback>".
        LookupResult pad = LookupAt(file, L"Text", L"Pad", L"<fallback>", 70000);
        EXPECT_EQ(pad.hit, readable) << size;
        EXPECT_EQ(pad.text.size(), readable ? size / 2 - 14 : 10) << size;
    }
}

// Reading keeps what came before the first damage. An odd trailing byte or a missing closing empty
// string still gives both entries, an entry without its null is dropped, and nothing after the
// closing empty string is found.
TEST_F(LanguageFileTest, DamagedStreamsYieldTheEntriesBeforeTheDamage) {
    const std::string good = EncodeLanguageEntries({L"A=alpha", L"B=beta"});
    const std::string closing(2, '\0');
    const std::string unclosed = good.substr(0, good.size() - 2);  // no closing empty string
    struct Case {
        const char* name;
        std::string bytes;
        bool aFound;
        bool bFound;
    };
    const Case cases[] = {
        {"odd length", good + "\x01", true, true},
        {"no closing empty string", unclosed, true, true},
        {"last entry cut before its null", unclosed.substr(0, unclosed.size() - 4), true, false},
        {"last entry cut in the middle of a unit", unclosed.substr(0, unclosed.size() - 3), true,
         false},
        {"no null at all", unclosed.substr(0, 10), false, false},
        {"entries after the closing empty string",
         EncodeLanguageEntries({L"A=alpha"}) + EncodeLanguageEntries({L"B=beta"}), true, false},
        {"only the closing empty string", closing, false, false},
        {"a single byte", "\x41", false, false},
        {"empty", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring value;
        // FindLanguageValue takes unscrambled stream bytes; the file route below must give the
        // same answers for the same bytes stored scrambled.
        EXPECT_EQ(FindLanguageValue(c.bytes, L"A", value), c.aFound);
        EXPECT_EQ(FindLanguageValue(c.bytes, L"B", value), c.bFound);
        // The same through a real file, scrambled as stored.
        fs::path file = env_.root() / "damaged.dat";
        WriteCompoundFile(file, {{"Text", Scrambled(c.bytes)}});
        LookupResult a = LookupAt(file, L"Text", L"A");
        EXPECT_EQ(a.hit, c.aFound);
        EXPECT_EQ(a.text, c.aFound ? L"alpha" : L"<fallback>");
        EXPECT_EQ(LookupAt(file, L"Text", L"B").hit, c.bFound);
    }
}

// Anything that is not a readable compound file, including a missing path or a folder, gives a
// miss and leaves the fallback in the output.
TEST_F(LanguageFileTest, MissingAndGarbageFilesGiveTheFallback) {
    // A fixed seed makes the noise the same on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::string noise(8192, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // The signature cases start like a compound file but carry nothing valid after the signature
    // bytes.
    const std::string oleMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    const std::pair<const char*, std::string> files[] = {
        {"empty", ""},
        {"text", "[Text]\nHello=plain text is not a compound file\n"},
        {"noise", noise},
        {"compound signature then noise", oleMagic + noise},
        {"compound signature only", oleMagic},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        fs::path file = env_.root() / "garbage.dat";
        WriteFile(file, bytes);
        LookupResult result = LookupAt(file, L"Text", L"Hello");
        EXPECT_FALSE(result.hit);
        EXPECT_EQ(result.text, L"<fallback>");
    }
    LookupResult missing = LookupAt(env_.root() / "absent.dat", L"Text", L"Hello");
    EXPECT_FALSE(missing.hit);
    EXPECT_EQ(missing.text, L"<fallback>");
    LookupResult folder = LookupAt(env_.root(), L"Text", L"Hello");
    EXPECT_FALSE(folder.hit);
}

// A cut or a single flipped byte may make a key unreadable, but must never give a different text
// or more than the buffer allows.
TEST_F(LanguageFileTest, TruncatedAndCorruptedFilesNeverGiveAWrongText) {
    std::string source = "[Text]\n";
    for (int i = 0; i < 40; ++i)
        source += "Key" + std::to_string(i) + "=value number " + std::to_string(i) + "\n";
    const std::string whole = ReadFile(Make(source));
    // Makes sure the cut and flip loops below run over more than a kilobyte of file.
    ASSERT_GT(whole.size(), 1024u);
    fs::path file = env_.root() / "cut.dat";

    // A hit must give the exact value written; a miss must leave the fallback, never a partial or
    // foreign text.
    auto check = [&](const std::string& what) {
        for (int i : {0, 20, 39}) {
            std::wstring key = L"Key" + std::to_wstring(i);
            LookupResult result = LookupAt(file, L"Text", key);
            if (result.hit)
                EXPECT_EQ(result.text, L"value number " + std::to_wstring(i)) << what;
            else
                EXPECT_EQ(result.text, L"<fallback>") << what;
        }
    };
    // Cuts every 61 bytes, from an empty file up to one short of the whole file, each written over
    // the same path.
    for (size_t cut = 0; cut < whole.size(); cut += 61) {
        WriteFile(file, whole.substr(0, cut));
        check("cut at " + std::to_string(cut));
    }
    // Flipped bytes in the header, the directory and the sector tables must not lead the
    // reader outside the file; a stream's own bytes may change, so only bounds are checked.
    for (size_t at = 0; at < whole.size(); at += 29) {
        std::string corrupt = whole;
        corrupt[at] = static_cast<char>(corrupt[at] ^ 0xA5);
        WriteFile(file, corrupt);
        std::wstring out;
        // With length 32 the output must stay under 32 characters whatever the flip did to the
        // stream's bytes.
        LookupInFile(file, L"Text", L"Key20", L"", out, 32);
        EXPECT_LT(out.size(), 32u) << "flip at " << at;
    }
}

// An empty folder means ExecutableDir()/language. Code page 950 picks tw.dat, while 936 and others
// such as 1252 pick cn.dat, which is also the default.
TEST_F(LanguageFileTest, LanguageFileFollowsTheCodePageAndTheFolder) {
    SetLanguageFolder({});
    EXPECT_EQ(LanguageFolder(), platform::ExecutableDir() / "language");
    EXPECT_EQ(LanguageFilePath(), platform::ExecutableDir() / "language" / "cn.dat");
    EXPECT_EQ(LanguageFilePath(936), platform::ExecutableDir() / "language" / "cn.dat");
    EXPECT_EQ(LanguageFilePath(950), platform::ExecutableDir() / "language" / "tw.dat");
    EXPECT_EQ(LanguageFileName(1252), fs::path("cn.dat"));

    Make("[Text]\nWhich=simplified\n", "cn.dat");
    Make("[Text]\nWhich=traditional\n", "tw.dat");
    SetLanguageFolder(env_.root());
    // Text reads the Text section of the default file, cn.dat, in the folder set just above.
    EXPECT_EQ(Text(L"Which"), L"simplified");
    EXPECT_EQ(LookupAt(LanguageFilePath(kTraditionalCodePage), L"Text", L"Which").text,
              L"traditional");
    std::wstring out;
    EXPECT_TRUE(Lookup(L"Text", L"Which", L"", out, 260));
    EXPECT_EQ(out, L"simplified");

    // The file is read afresh by every lookup.
    Make("[Text]\nWhich=replaced\n", "cn.dat");
    EXPECT_EQ(Text(L"Which"), L"replaced");
    fs::remove(env_.root() / "cn.dat");
    EXPECT_EQ(Text(L"Which"), L"");
}

// Text cuts values to 259 characters, so the 300-character value is shortened; permissive mode is
// needed because the strict tool refuses values this long.
TEST_F(LanguageFileTest, TextReturnsAtMost259Characters) {
    Make("[Text]\nLong=" + std::string(300, 'x') + "\nShort=ok\n", "cn.dat",
         /*permissive=*/true);
    SetLanguageFolder(env_.root());
    EXPECT_EQ(Text(L"Long"), std::wstring(259, L'x'));
    EXPECT_EQ(Text(L"Short"), L"ok");
    EXPECT_EQ(Text(L"Absent"), L"");
}

// One call to the presenter, recorded for comparison.
struct ShownMessage {
    HWND owner;
    std::wstring text;
    std::wstring title;
    unsigned kind;
};

TEST_F(LanguageFileTest, ShowMessageUsesTheMessageSectionAndTheFallback) {
    Make("[Message]\nTitle=Caption\nKnown=known text\n[Text]\nTextOnly=label\n", "cn.dat");
    SetLanguageFolder(env_.root());
    std::vector<ShownMessage> shown;
    // The presenter records each call and returns 6, which ShowMessage must hand back unchanged.
    SetMessagePresenter(
        [&shown](HWND owner, const std::wstring& text, const std::wstring& title, unsigned kind) {
            shown.push_back({owner, text, title, kind});
            return 6;
        });
    // Any non-null handle value serves here; it is only compared, never used as a window.
    HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    const std::wstring longFallback(300, L'f');
    struct Case {
        const wchar_t* key;
        const wchar_t* fallback;
        std::wstring text;
    };
    // The text comes only from the Message section, so "TextOnly", which lives in Text, misses. A
    // miss shows the fallback, or an empty text when the fallback is null or empty, and the
    // 300-character fallback is expected cut to 260.
    const Case cases[] = {
        {L"Known", nullptr, L"known text"},
        {L"Known", L"unused", L"known text"},
        {L"Unknown", L"fallback text", L"fallback text"},
        {L"Unknown", nullptr, L""},
        {L"Unknown", L"", L""},
        {L"Unknown", longFallback.c_str(), std::wstring(260, L'f')},
        {L"TextOnly", nullptr, L""},
    };
    for (const Case& c : cases) {
        shown.clear();
        EXPECT_EQ(ShowMessage(c.key, owner, 0x40, c.fallback), 6);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].owner, owner);
        EXPECT_EQ(shown[0].kind, 0x40u);
        // Every call takes its title from Message/Title, whether or not the key was found.
        EXPECT_EQ(shown[0].title, L"Caption");
        EXPECT_EQ(shown[0].text, c.text) << platform::WideToUtf8(c.key);
    }

    // Without a language folder, the title is empty and only the fallback remains.
    SetLanguageFolder(env_.root() / "nowhere");
    shown.clear();
    EXPECT_EQ(ShowMessage(L"Known", nullptr, 4, L"fallback text"), 6);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, L"");
    EXPECT_EQ(shown[0].text, L"fallback text");
    EXPECT_EQ(shown[0].kind, 4u);
}

TEST_F(LanguageFileTest, ShowMessageWithoutAPresenterWritesToStderrAndReturnsOk) {
    Make("[Message]\nTitle=Caption\nKnown=known text\n", "cn.dat");
    SetLanguageFolder(env_.root());
    SetMessagePresenter(nullptr);
    ::testing::internal::CaptureStderr();
    int result = ShowMessage(L"Known", nullptr, 0x10);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Caption: known text\n");
    EXPECT_EQ(result, 1);
}

// Each case names the source line (":N:") the tool must report; a faulty source exits 1 and leaves
// no output file behind.
TEST_F(LanguageFileTest, MklangRefusesFaultySourcesAndWritesNothing) {
    // Besides entry errors, a 260-character value, invalid UTF-8 bytes, a repeated section and
    // empty, slashed or overlong section names are refused.
    const std::pair<std::string, std::string> cases[] = {
        {"Orphan=1\n", ":1:"},
        {"[Text]\nNoEquals\n", ":2:"},
        {"[Text]\nA=1\nB=2\nA=3\n", ":4:"},
        {"[Text]\n=nameless\n", ":2:"},
        {"[Text]\nA=bad \\q escape\n", ":2:"},
        {"[Text]\nA=trailing backslash\\\n", ":2:"},
        {"[Text]\nA=" + std::string(260, 'x') + "\n", ":2:"},
        {"[Text]\nA=ok\nB=\xFF\xFE\n", ":3:"},
        {"[Text]\nA=1\n[Text]\n", ":3:"},
        {"[]\n", ":1:"},
        {"[Bad/Name]\n", ":1:"},
        {"[ThisSectionNameIsFarTooLongForAStream]\n", ":1:"},
    };
    for (const auto& [source, where] : cases) {
        fs::path input = env_.root() / "bad.txt";
        fs::path output = env_.root() / "bad.dat";
        WriteFile(input, source);
        ToolRun run = RunMklang({input.string(), output.string()});
        EXPECT_EQ(run.exitCode, 1) << source;
        EXPECT_NE(run.errors.find(where), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(output)) << source;
    }

    // 1000 entries of 104 to 106 UTF-16 units each, terminators included, make a Text stream of at
    // least 208000 bytes, over the 131072-byte limit the tool must name in its error.
    std::string huge = "[Text]\n";
    for (int i = 0; i < 1000; ++i)
        huge += "K" + std::to_string(i) + "=" + std::string(100, 'v') + "\n";
    WriteFile(env_.root() / "huge.txt", huge);
    ToolRun run =
        RunMklang({(env_.root() / "huge.txt").string(), (env_.root() / "huge.dat").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("131072"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(env_.root() / "huge.dat"));

    // No arguments is a usage error with exit code 2; an input that cannot be read exits 1.
    EXPECT_EQ(RunMklang({}).exitCode, 2);
    EXPECT_EQ(RunMklang({(env_.root() / "absent.txt").string(), "x.dat"}).exitCode, 1);
}

// Every key the client looks up, in the section it looks it up in.
struct RequiredKey {
    const wchar_t* section;
    const wchar_t* key;
};
// Each key must be present with a non-empty value in both shipped files.
const RequiredKey kRequiredKeys[] = {
    {L"Message", L"Title"},
    {L"Message", L"InitNodeDllFailed"},
    {L"Message", L"DeleteRecordFail"},
    {L"Message", L"DeleteFileSuccess"},
    {L"Message", L"DeleteLocalFail"},
    {L"Message", L"LoginSuccess"},
    {L"Message", L"PaySuccess"},
    {L"Message", L"CopyClipboard"},
    {L"Message", L"InvalidMobile"},
    {L"Message", L"VerifySendByPhone"},
    {L"Message", L"VerifyCodeIsEmpty"},
    {L"Message", L"AuthorizationFailed"},
    {L"Message", L"Updating"},
    {L"Message", L"NoVersion"},
    {L"Message", L"NotUpdate"},
    {L"Message", L"UpdateFail"},
    {L"Message", L"HasUpdate"},
    {L"Message", L"360PayStatus2030"},
    {L"Text", L"Feedback"},
    {L"Text", L"ForceLogout"},
    {L"Text", L"DownloadComplete"},
    {L"Text", L"CpatchaValidTime"},
    {L"Text", L"SendCpatchaAgain"},
    {L"Text", L"WeChatLogin"},
    {L"Text", L"QQLogin"},
    {L"Text", L"WechatUser"},
    {L"Text", L"DownloadingUpdate"},
    {L"Text", L"ProductName"},
    {L"Text", L"RGSK"},
};

TEST(ShippedLanguageFiles, HoldEveryKeyTheClientLooksUp) {
    const fs::path folder = LUMAT_SHIPPED_LANGUAGE_DIR;
    // Checks the shipped file that each of the two code pages maps to through LanguageFileName.
    for (int codePage : {kLanguageCodePage, kTraditionalCodePage}) {
        fs::path file = folder / LanguageFileName(codePage);
        ASSERT_TRUE(fs::exists(file)) << file;
        for (const RequiredKey& required : kRequiredKeys) {
            LookupResult result = LookupAt(file, required.section, required.key, L"");
            EXPECT_TRUE(result.hit) << file << " " << platform::WideToUtf8(required.key);
            EXPECT_FALSE(result.text.empty()) << file << " " << platform::WideToUtf8(required.key);
        }

        // The countdown is formatted with exactly one number.
        std::wstring countdown = LookupAt(file, L"Text", L"CpatchaValidTime").text;
        // find and rfind meet only when there is at most one "%", and with "%d" present that makes
        // exactly one.
        EXPECT_NE(countdown.find(L"%d"), std::wstring::npos);
        EXPECT_EQ(countdown.find(L'%'), countdown.rfind(L'%')) << file;

        // The tooltip, balloon title and balloon text fit their fields.
        EXPECT_LE(LookupAt(file, L"Text", L"DownloadingUpdate").text.size(), 63u);
        EXPECT_LE(LookupAt(file, L"Text", L"ProductName").text.size(), 255u);

        // The value must match exactly and base64-decode to 16 bytes; the decoded buffer is only
        // measured and then freed.
        std::wstring rgsk = LookupAt(file, L"Text", L"RGSK", L"", 260).text;
        EXPECT_EQ(rgsk, L"uym9vaZvDlQZMipLKcazsQ==");
        gsize length = 0;
        guchar* key = g_base64_decode(platform::WideToUtf8(rgsk).c_str(), &length);
        EXPECT_EQ(length, 16u);
        g_free(key);
    }
    // The traditional file is its own translation, not a copy.
    EXPECT_NE(LookupAt(folder / "cn.dat", L"Message", L"LoginSuccess").text,
              LookupAt(folder / "tw.dat", L"Message", L"LoginSuccess").text);
}

}  // namespace
}  // namespace lumat::app
