/*
 * Builds ZIP archives in two ways. MakeZip hands whole entries to libzip, optionally with
 * traditional PKWARE encryption, and returns the archive as one string. StreamedZip writes the ZIP
 * records itself for stored, uncompressed entries plus one large entry whose bytes are a 64 KiB
 * pseudo-random block repeated, so that archive is never held whole. Its constructor prepares
 * prefix_ (the small entries and the large entry's local header) and suffix_ (the central
 * directory and end record). Read serves any byte range from prefix_, the repeated block or
 * suffix_.
 */
#include "devstore/server/zip_util.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace lumat::devstore {

namespace {

// 1 January 2024, so archives do not change from one start to the next.
constexpr time_t kEntryTime = 1704067200;
constexpr uint16_t kDosTime = 0;  // 00:00:00
// DOS date bits: year - 1980 at bit 9, month at bit 5, day at bit 0; 44 << 9 | 1 << 5 | 1 = 22528
// + 32 + 1 = 22561, that is 1 January 2024.
constexpr uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
constexpr size_t kBlockBytes = 64 * 1024;

[[noreturn]] void Fail(const std::string& what, zip_error_t* error) {
    throw std::runtime_error("zip: " + what + ": " + zip_error_strerror(error));
}

// ZIP fields are little-endian: Put16 of 0x0800 appends 00, then 08.
void Put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct CentralRecord {
    std::string name;
    uint32_t crc;
    uint32_t size;
    uint32_t offset;
};

// With method 0 the compressed and uncompressed sizes are equal, and with no data descriptor flag
// the CRC and size must be known before the data follows, which is why StreamedZip computes the
// large entry's CRC up front.
void LocalHeader(std::string& out, const std::string& name, uint32_t crc, uint32_t size) {
    Put32(out, 0x04034b50);
    Put16(out, 20);      // version needed
    Put16(out, 0x0800);  // names are UTF-8
    Put16(out, 0);       // stored
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, crc);
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<uint16_t>(name.size()));
    Put16(out, 0);
    out += name;
}

// Holds the local header's fields plus made-by, zero extra, comment, disk and internal attributes,
// the Unix mode in the external attributes, and the local header's offset.
void CentralHeader(std::string& out, const CentralRecord& r) {
    Put32(out, 0x02014b50);
    Put16(out, 0x0314);  // made by: Unix, 2.0
    Put16(out, 20);
    Put16(out, 0x0800);
    Put16(out, 0);
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, r.crc);
    Put32(out, r.size);
    Put32(out, r.size);
    Put16(out, static_cast<uint16_t>(r.name.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0100644u << 16);  // external attributes: a regular file, rw-r--r--
    Put32(out, r.offset);
    out += r.name;
}

uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// CRC of `count` repetitions of a block, by doubling: crc(AA) = combine(crc(A), crc(A)).
uint32_t RepeatedCrc(uint32_t blockCrc, uint64_t blockLen, uint64_t count) {
    uLong result = 0;
    uint64_t resultLen = 0;
    uLong power = blockCrc;
    uint64_t powerLen = blockLen;
    // Square-and-multiply over count's bits. For count = 5 (binary 101), result takes power for
    // one block, power doubles to two and then four blocks, and bit 2 combines result with the
    // four-block CRC into five blocks. crc32_combine64 takes the length of the second part,
    // powerLen. count = 0 returns 0, the CRC of no bytes.
    while (count > 0) {
        if (count & 1) {
            result = resultLen == 0
                         ? power
                         : crc32_combine64(result, power, static_cast<z_off64_t>(powerLen));
            resultLen += powerLen;
        }
        count >>= 1;
        if (count > 0) {
            power = crc32_combine64(power, power, static_cast<z_off64_t>(powerLen));
            powerLen *= 2;
        }
    }
    return static_cast<uint32_t>(result);
}

}  // namespace

// The buffer source starts empty and writable; ZIP_TRUNCATE makes a new archive in it.
std::string MakeZip(const std::vector<ZipEntry>& entries, const char* password) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        Fail("buffer", &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        Fail("open", &error);
    }
    // The buffer must outlive zip_close, which writes the archive into it.
    zip_source_keep(buffer);
    for (const auto& entry : entries) {
        // With freep 0 the source does not own entry.bytes and reads them later, so entries must
        // stay untouched until zip_close. ZIP_FL_OVERWRITE makes a repeated name replace the
        // earlier entry.
        zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        zip_int64_t index = data ? zip_file_add(archive, entry.name.c_str(), data,
                                                ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
                                 : -1;
        if (index < 0) {
            // A source that zip_file_add refused still belongs to the caller; the archive and the
            // kept buffer are released before throwing.
            if (data)
                zip_source_free(data);
            zip_discard(archive);
            zip_source_free(buffer);
            throw std::runtime_error("zip: cannot add " + entry.name);
        }
        // libzip 1.7 derives the check byte of a traditionally encrypted entry from the
        // time it had before zip_file_set_mtime, so the password would then be refused:
        // encrypted entries keep the time of writing.
        if (!password)
            zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kEntryTime, 0);
        if (password && zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                                ZIP_EM_TRAD_PKWARE, password) != 0) {
            zip_discard(archive);
            zip_source_free(buffer);
            throw std::runtime_error("zip: cannot encrypt " + entry.name);
        }
    }
    // A failed zip_close leaves the archive open, so it must still be discarded.
    if (zip_close(archive) != 0) {
        std::string why = zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        throw std::runtime_error("zip: close: " + why);
    }
    std::string out;
    // The closed buffer now holds the archive. Its size is found by seeking to the end, and a
    // failed open or read leaves out empty, which is reported.
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        zip_int64_t size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        out.resize(static_cast<size_t>(std::max<zip_int64_t>(size, 0)));
        zip_int64_t got = zip_source_read(buffer, out.data(), out.size());
        out.resize(static_cast<size_t>(std::max<zip_int64_t>(got, 0)));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (out.empty())
        throw std::runtime_error("zip: empty archive");
    return out;
}

StreamedZip::StreamedZip(const std::vector<ZipEntry>& entries, std::string largeName,
                         uint64_t largeBytes, uint32_t seed)
    : largeBytes_(largeBytes) {
    // Sizes and offsets go into 32-bit fields here, so the large entry is kept 64 MiB under
    // 0xFFFFFFFF.
    if (largeBytes >= 0xFFFFFFFFull - (64ull << 20))
        throw std::runtime_error("zip: large entry needs ZIP64");
    // Pseudo-random bytes (xorshift) so the media does not look like padding to anyone
    // inspecting it, repeated block after block.
    block_.resize(kBlockBytes);
    // xorshift with state 0 stays 0 forever, so a seed of 0 is replaced.
    uint32_t x = seed ? seed : 0x9E3779B9u;
    for (size_t i = 0; i < kBlockBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block_[i] = static_cast<char>(x & 0xFF);
    }
    std::vector<CentralRecord> records;
    for (const auto& entry : entries) {
        CentralRecord r{entry.name, Crc(entry.bytes), static_cast<uint32_t>(entry.bytes.size()),
                        static_cast<uint32_t>(prefix_.size())};
        LocalHeader(prefix_, r.name, r.crc, r.size);
        prefix_ += entry.bytes;
        records.push_back(r);
    }
    uint64_t wholeBlocks = largeBytes / kBlockBytes;
    uint64_t tail = largeBytes % kBlockBytes;
    // The last partial block is the start of block_, matching Read. For largeBytes = 150000 that
    // is 2 whole blocks and a tail of 18928 bytes, whose CRC is appended with crc32_combine64.
    uint32_t crc = RepeatedCrc(Crc(block_), kBlockBytes, wholeBlocks);
    if (tail > 0) {
        uLong tailCrc =
            crc32(0, reinterpret_cast<const Bytef*>(block_.data()), static_cast<uInt>(tail));
        crc = wholeBlocks == 0 ? static_cast<uint32_t>(tailCrc)
                               : static_cast<uint32_t>(
                                     crc32_combine64(crc, tailCrc, static_cast<z_off64_t>(tail)));
    }
    CentralRecord large{std::move(largeName), crc, static_cast<uint32_t>(largeBytes),
                        static_cast<uint32_t>(prefix_.size())};
    LocalHeader(prefix_, large.name, large.crc, large.size);
    records.push_back(large);

    // The large entry's bytes lie between prefix_ and suffix_ and exist only in Read.
    uint64_t centralOffset = prefix_.size() + largeBytes;
    for (const auto& r : records) CentralHeader(suffix_, r);
    uint32_t centralSize = static_cast<uint32_t>(suffix_.size());
    Put32(suffix_, 0x06054b50);
    Put16(suffix_, 0);
    Put16(suffix_, 0);
    // Entry counts on this disk and in total; the zeros before them are disk numbers, and the
    // final zero is the comment length.
    Put16(suffix_, static_cast<uint16_t>(records.size()));
    Put16(suffix_, static_cast<uint16_t>(records.size()));
    Put32(suffix_, centralSize);
    Put32(suffix_, static_cast<uint32_t>(centralOffset));
    Put16(suffix_, 0);
}

size_t StreamedZip::Read(uint64_t offset, char* out, size_t count) const {
    size_t written = 0;
    uint64_t total = size();
    while (written < count && offset < total) {
        size_t n = 0;
        if (offset < prefix_.size()) {
            n = std::min<uint64_t>(count - written, prefix_.size() - offset);
            std::memcpy(out + written, prefix_.data() + offset, n);
        } else if (offset < prefix_.size() + largeBytes_) {
            uint64_t inLarge = offset - prefix_.size();
            uint64_t inBlock = inLarge % kBlockBytes;
            // A copy stops at the block's end so the next pass restarts at block_[0]: at inBlock
            // 65000 with 2000 bytes wanted, 536 are copied first.
            n = std::min<uint64_t>({count - written, kBlockBytes - inBlock, largeBytes_ - inLarge});
            std::memcpy(out + written, block_.data() + inBlock, n);
        } else {
            uint64_t inSuffix = offset - prefix_.size() - largeBytes_;
            n = std::min<uint64_t>(count - written, suffix_.size() - inSuffix);
            std::memcpy(out + written, suffix_.data() + inSuffix, n);
        }
        written += n;
        offset += n;
    }
    // Fewer than count bytes come back only when the range reaches the end given by size().
    return written;
}

}  // namespace lumat::devstore
