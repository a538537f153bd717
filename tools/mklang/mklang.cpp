// mklang: builds a language file of the client (an OLE compound file with one scrambled
// stream per section) from a UTF-8 source such as language/cn.txt.
//
//   mklang [--permissive] SOURCE OUTPUT
//
// Source format, line by line:
//   - blank lines, and lines whose first character is "#" or ";", are skipped;
//   - "[Name]" starts the section that becomes the stream "Name";
//   - "key=value" adds an entry to the current section. The key is the text before the first
//     "=", taken exactly (no blanks are trimmed); the value is everything after it, in which
//     "\n" stands for a line break, "\t" for a tab and "\\" for a backslash.
// A line ending in CR LF loses its CR. A leading UTF-8 byte order mark is ignored.
//
// By default the source must be clean: a line without "=", an empty key, a key given twice
// in a section or a value longer than a lookup can return is an error, because the client
// would silently show something else. --permissive keeps such lines as they are (a line
// without "=" becomes an entry without "="), which is how tests build odd files on purpose.
// Errors name the source line and leave no output file behind.

#include <glib.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/language.h"
#include "platform/codepage.h"

namespace {

using lumat::app::kLanguageStreamLimit;
using lumat::app::kLanguageTextChars;

// The longest stream name an OLE compound file directory entry holds, in UTF-16 units.
constexpr size_t kMaxStreamNameUnits = 31;

struct Section {
    std::string name;
    std::vector<std::wstring> entries;
    std::set<std::wstring> keys;
};

struct Parser {
    bool permissive = false;
    std::string sourceName;
    std::vector<Section> sections;
    std::string error;

    bool Fail(size_t line, const std::string& message) {
        error = sourceName + ":" + std::to_string(line) + ": " + message;
        return false;
    }

    static bool Unescape(std::string_view text, std::string& out) {
        out.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\') {
                out.push_back(text[i]);
                continue;
            }
            if (i + 1 == text.size())
                return false;
            switch (text[++i]) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                default:
                    return false;
            }
        }
        return true;
    }

    static bool ValidStreamName(std::string_view name) {
        if (name.empty())
            return false;
        if (lumat::platform::WideToUtf16(lumat::platform::Utf8ToWide(name)).size() >
            kMaxStreamNameUnits)
            return false;
        for (char c : name) {
            auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '!')
                return false;
        }
        return true;
    }

    bool AddSection(size_t line, std::string_view name) {
        if (!ValidStreamName(name))
            return Fail(line, "section name \"" + std::string(name) + "\" cannot name a stream");
        for (const Section& section : sections)
            if (section.name == name)
                return Fail(line, "section [" + std::string(name) + "] appears twice");
        sections.push_back(Section{std::string(name), {}, {}});
        return true;
    }

    bool AddEntry(size_t line, std::string_view text) {
        if (sections.empty())
            return Fail(line, "entry before the first [section]");
        Section& section = sections.back();
        size_t separator = text.find('=');
        if (separator == std::string_view::npos) {
            if (!permissive)
                return Fail(line, "line has no \"=\"");
            section.entries.push_back(lumat::platform::Utf8ToWide(text));
            return true;
        }
        std::wstring key = lumat::platform::Utf8ToWide(text.substr(0, separator));
        std::string value;
        if (!Unescape(text.substr(separator + 1), value))
            return Fail(line, "value holds a backslash that is not \\n, \\t or \\\\");
        std::wstring wideValue = lumat::platform::Utf8ToWide(value);
        if (!permissive) {
            if (key.empty())
                return Fail(line, "empty key");
            if (!section.keys.insert(key).second)
                return Fail(line, "key \"" + std::string(text.substr(0, separator)) +
                                      "\" appears twice in [" + section.name + "]");
            if (wideValue.size() >= kLanguageTextChars)
                return Fail(line, "value is longer than " + std::to_string(kLanguageTextChars - 1) +
                                      " characters and would be cut by lookups");
        }
        section.entries.push_back(key + L"=" + wideValue);
        return true;
    }

    bool Parse(const std::string& content) {
        const char* bad = nullptr;
        if (!g_utf8_validate(content.data(), static_cast<gssize>(content.size()), &bad)) {
            size_t line = 1;
            for (const char* p = content.data(); p < bad; ++p) line += *p == '\n';
            return Fail(line, "the text is not valid UTF-8 (or holds a null byte)");
        }
        std::string_view rest(content);
        if (rest.starts_with("\xEF\xBB\xBF"))
            rest.remove_prefix(3);
        size_t lineNumber = 0;
        while (!rest.empty()) {
            ++lineNumber;
            size_t newline = rest.find('\n');
            std::string_view line = rest.substr(0, newline);
            rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (line.find_first_not_of(" \t") == std::string_view::npos)
                continue;
            if (line.front() == '#' || line.front() == ';')
                continue;
            bool ok = line.front() == '[' && line.back() == ']'
                          ? AddSection(lineNumber, line.substr(1, line.size() - 2))
                          : AddEntry(lineNumber, line);
            if (!ok)
                return false;
        }
        for (const Section& section : sections) {
            size_t bytes = lumat::app::EncodeLanguageEntries(section.entries).size();
            if (bytes >= kLanguageStreamLimit)
                return Fail(lineNumber, "section [" + section.name + "] needs " +
                                            std::to_string(bytes) +
                                            " bytes; a stream must stay below " +
                                            std::to_string(kLanguageStreamLimit));
        }
        return true;
    }
};

struct GObjectUnref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};

bool WriteLanguageFile(const std::vector<Section>& sections, const std::filesystem::path& path,
                       std::string& error) {
    GError* gerror = nullptr;
    std::unique_ptr<GsfOutput, GObjectUnref> sink(gsf_output_stdio_new(path.c_str(), &gerror));
    if (!sink) {
        error = "cannot create " + path.string() + ": " + (gerror ? gerror->message : "?");
        g_clear_error(&gerror);
        return false;
    }
    std::unique_ptr<GsfOutfile, GObjectUnref> storage(gsf_outfile_msole_new(sink.get()));
    bool ok = storage != nullptr;
    for (const Section& section : sections) {
        if (!ok)
            break;
        std::string bytes = lumat::app::EncodeLanguageEntries(section.entries);
        lumat::app::ScrambleLanguageStream(bytes);
        std::unique_ptr<GsfOutput, GObjectUnref> stream(
            gsf_outfile_new_child(storage.get(), section.name.c_str(), FALSE));
        ok = stream != nullptr &&
             gsf_output_write(stream.get(), bytes.size(),
                              reinterpret_cast<const guint8*>(bytes.data())) &&
             gsf_output_close(stream.get());
    }
    // Every output is closed, even after a failure, so that the stdio sink drops its
    // temporary file instead of leaving a half-written one behind. Closing the storage
    // closes its sink too; the sink is closed here only when no storage could be made.
    if (storage)
        ok = gsf_output_close(GSF_OUTPUT(storage.get())) && ok;
    if (!gsf_output_is_closed(sink.get()))
        ok = gsf_output_close(sink.get()) && ok;
    if (!ok) {
        error = "cannot write " + path.string();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return ok;
}

// Reads every entry back through the client's own lookup, so that a writer and a reader
// that disagree fail the build instead of shipping a file the client cannot read.
bool VerifyLanguageFile(const std::vector<Section>& sections, const std::filesystem::path& path,
                        std::string& error) {
    for (const Section& section : sections) {
        std::set<std::wstring> seen;
        for (const std::wstring& entry : section.entries) {
            size_t separator = entry.find(L'=');
            if (separator == std::wstring::npos)
                continue;
            std::wstring key = entry.substr(0, separator);
            if (!seen.insert(key).second)
                continue;
            std::wstring expected = entry.substr(separator + 1);
            std::wstring got;
            bool hit = lumat::app::LookupInFile(path, lumat::platform::Utf8ToWide(section.name),
                                                key, L"", got, expected.size() + 1);
            if (!hit || got != expected) {
                error = "read-back of [" + section.name + "] " + lumat::platform::WideToUtf8(key) +
                        " from " + path.string() + " failed";
                return false;
            }
        }
    }
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: mklang [--permissive] SOURCE OUTPUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Parser parser;
    if (!args.empty() && args.front() == "--permissive") {
        parser.permissive = true;
        args.erase(args.begin());
    }
    if (args.size() != 2)
        return Usage();
    const std::filesystem::path source = args[0];
    const std::filesystem::path output = args[1];

    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mklang: cannot read %s\n", source.c_str());
        return 1;
    }
    std::ostringstream content;
    content << in.rdbuf();
    parser.sourceName = source.string();
    if (!parser.Parse(content.str())) {
        std::fprintf(stderr, "mklang: %s\n", parser.error.c_str());
        return 1;
    }

    gsf_init();
    std::error_code ec;
    if (output.has_parent_path())
        std::filesystem::create_directories(output.parent_path(), ec);
    std::string error;
    if (!WriteLanguageFile(parser.sections, output, error) ||
        !VerifyLanguageFile(parser.sections, output, error)) {
        std::fprintf(stderr, "mklang: %s\n", error.c_str());
        std::filesystem::remove(output, ec);
        return 1;
    }
    return 0;
}
