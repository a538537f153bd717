/*
 * Serves skin files either from an in-memory ZIP archive read through libzip or from a folder on
 * disk, behind one interface. FromZip sets zip_ (and bytes_ when copying) and FromFolder sets
 * folder_. Read, Exists and EntryNames then branch on whether zip_ is null. Paths are normalised
 * before any lookup, and mutex_ serialises every use of the zip handle and the folder.
 */
#include "uilib/ui_resource.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "uilib/ui_parse.h"

namespace DuiLib {

namespace {
// 64ull << 20 is 67,108,864 bytes. The size on disk, or the entry's stated uncompressed size, is
// checked against it before any buffer is allocated.
constexpr zip_uint64_t kMaxResourceBytes = 64ull << 20;

// The sizes are compared first, so std::equal never reads past the end of b. Each byte is cast to
// unsigned char because passing a negative char to tolower is undefined.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::shared_ptr<CResourceArchive> CResourceArchive::FromZip(const void* data, size_t size,
                                                            const std::string& password,
                                                            bool copy) {
    if (data == nullptr || size == 0)
        return nullptr;
    // make_shared cannot reach the private constructor.
    std::shared_ptr<CResourceArchive> archive(new CResourceArchive);
    const void* bytes = data;
    // With copy, the source points into bytes_, which lives exactly as long as the archive.
    // Without it, the caller's buffer is used in place.
    if (copy) {
        archive->bytes_.assign(static_cast<const char*>(data), size);
        bytes = archive->bytes_.data();
    }
    zip_error_t error;
    zip_error_init(&error);
    // A freep of 0 means the source never frees the buffer: the bytes stay owned by bytes_ or by
    // the caller.
    zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return nullptr;
    }
    // On success the archive owns the source and zip_discard releases it. On failure the source is
    // still ours, hence the zip_source_free below.
    archive->zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive->zip_ == nullptr) {
        zip_source_free(source);
        return nullptr;
    }
    if (!password.empty())
        zip_set_default_password(archive->zip_, password.c_str());
    return archive;
}

std::shared_ptr<CResourceArchive> CResourceArchive::FromFolder(
    const std::filesystem::path& folder) {
    std::shared_ptr<CResourceArchive> archive(new CResourceArchive);
    archive->folder_ = folder;
    return archive;
}

// zip_discard closes without writing anything back, which fits an archive opened read-only.
CResourceArchive::~CResourceArchive() {
    if (zip_ != nullptr)
        zip_discard(zip_);
}

std::optional<std::string> CResourceArchive::Read(const std::string& rawPath) const {
    std::string path = NormalizeArchivePath("", rawPath);
    if (path.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    if (zip_ == nullptr) {
        std::filesystem::path file = folder_ / path;
        std::error_code ec;
        // The size is checked before reading, so an oversized file is never allocated. The
        // error_code overload turns a missing file into nullopt instead of an exception.
        auto size = std::filesystem::file_size(file, ec);
        if (ec || size > kMaxResourceBytes)
            return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string bytes(static_cast<size_t>(size), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        // A short read leaves the stream failed, so a partly filled buffer is never returned.
        if (!in)
            return std::nullopt;
        return bytes;
    }
    // The exact name wins. Only when it is missing does the scan compare every entry, and it takes
    // the first case-insensitive match in archive order: "Images/A.png" finds a stored
    // "images/a.png".
    zip_int64_t index = zip_name_locate(zip_, path.c_str(), 0);
    if (index < 0) {
        zip_int64_t count = zip_get_num_entries(zip_, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0);
            if (name != nullptr && EqualsNoCase(name, path)) {
                index = i;
                break;
            }
        }
    }
    if (index < 0)
        return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    // The size must be reported as valid, because st.size sizes the buffer.
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0 || st.size > kMaxResourceBytes)
        return std::nullopt;
    zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(st.size), '\0');
    zip_int64_t got = 0;
    // zip_fread may return fewer bytes than asked for. A return of 0 (end of data) or -1 (error)
    // stops the loop short, and the check below then fails the read.
    while (static_cast<zip_uint64_t>(got) < st.size) {
        zip_int64_t n =
            zip_fread(file, bytes.data() + got, st.size - static_cast<zip_uint64_t>(got));
        if (n <= 0)
            break;
        got += n;
    }
    // Closing checks the CRC, so a wrong password (which decrypts to garbage) fails here.
    int closeError = zip_fclose(file);
    if (static_cast<zip_uint64_t>(got) != st.size || closeError != 0)
        return std::nullopt;
    return bytes;
}

bool CResourceArchive::Exists(const std::string& rawPath) const {
    std::string path = NormalizeArchivePath("", rawPath);
    if (path.empty())
        return false;
    std::lock_guard lock(mutex_);
    if (zip_ == nullptr)
        return std::filesystem::is_regular_file(folder_ / path);
    // Unlike Read, the folder branch has no case-insensitive fallback, so it matches only as the
    // file system does.
    return zip_name_locate(zip_, path.c_str(), ZIP_FL_NOCASE) >= 0;
}

std::vector<std::string> CResourceArchive::EntryNames() const {
    std::vector<std::string> names;
    std::lock_guard lock(mutex_);
    if (zip_ == nullptr)
        return names;
    zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // The raw name: libzip's default conversion could hide bytes a check must see.
        const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        // A null name is kept as an empty string, so each position still matches its index in the
        // archive.
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

}  // namespace DuiLib
