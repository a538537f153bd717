/*
 * ParseMinidump reads the header's stream directory into a map keyed by stream type. It then
 * decodes the system info, misc info, exception, thread, memory and module streams it finds into a
 * ParsedDump. DumpBytes makes every read, bounds-checked and copied with memcpy, so offsets need
 * no alignment. Names come from length-prefixed UTF-16 records and are returned as UTF-8.
 */
#pragma once

// A minidump reader for the tests, written from the file format alone (byte offsets, not
// the writer's records), so that a layout mistake in the writer cannot hide behind shared
// definitions. Every location it follows is checked against the file's size.

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace lumat::test {

// The size comes first and the RVA second, matching the order Location reads them from the file.
struct DumpLocation {
    uint32_t size = 0;
    uint32_t rva = 0;
};

// Holds only the registers the tests compare, read at fixed offsets within the context record.
struct DumpContext {
    uint32_t flags = 0;
    uint64_t rip = 0, rsp = 0, rbp = 0, rax = 0;
    uint16_t segCs = 0;
};

struct DumpThread {
    uint32_t id = 0;
    // stackStart is the stack's address in the process; stack.rva is where a copy of those bytes
    // lies in the file.
    uint64_t stackStart = 0;
    DumpLocation stack;
    DumpLocation context;
};

struct DumpModule {
    uint64_t base = 0;
    uint32_t size = 0;
    std::string name;  // UTF-8

    // Comparing address - base with size avoids computing base + size: for base 0x1000 and size
    // 0x3000, 0x3fff is inside and 0x4000 is not.
    bool Contains(uint64_t address) const { return address >= base && address - base < size; }
};

struct DumpRange {
    uint64_t start = 0;
    DumpLocation memory;
};

struct ParsedDump {
    uint32_t version = 0;
    std::map<uint32_t, DumpLocation> streams;
    // System info.
    uint16_t architecture = 0;
    uint8_t processors = 0;
    uint32_t platformId = 0;
    uint32_t majorVersion = 0;
    std::string csdVersion;
    // Misc info; 0 when the dump does not name the process.
    uint32_t processId = 0;
    // Exception.
    uint32_t exceptionThread = 0;
    uint32_t exceptionCode = 0;
    uint64_t exceptionAddress = 0;
    uint32_t parameterCount = 0;
    // All 15 slots are read whatever parameterCount says; only the first parameterCount carry
    // meaning.
    uint64_t parameters[15] = {};
    DumpLocation exceptionContext;
    DumpContext context;
    std::vector<DumpThread> threads;
    std::vector<DumpRange> memory;
    std::vector<DumpModule> modules;

    // Returns the first module whose range holds the address, or null when none does.
    const DumpModule* ModuleAt(uint64_t address) const {
        for (const DumpModule& m : modules)
            if (m.Contains(address))
                return &m;
        return nullptr;
    }
};

class DumpBytes {
  public:
    // Only a reference is kept, so the string must outlive the DumpBytes; ParseMinidump keeps both
    // in one call.
    explicit DumpBytes(const std::string& bytes) : bytes_(bytes) {}

    void Need(uint64_t offset, uint64_t size) const {
        // The second test catches unsigned wrap-around: offset 2^64-4 with size 8 wraps to 4 and
        // would otherwise pass.
        if (offset + size > bytes_.size() || offset + size < offset)
            throw std::runtime_error("location outside the file: " + std::to_string(offset) + "+" +
                                     std::to_string(size));
    }
    template <typename T>
    T At(uint64_t offset) const {
        Need(offset, sizeof(T));
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }
    DumpLocation Location(uint64_t offset) const {
        return {At<uint32_t>(offset), At<uint32_t>(offset + 4)};
    }
    // The layout is a 4-byte byte length, that many bytes of UTF-16, then a 2-byte zero terminator
    // outside the length; "Linux" is stored as 10, ten bytes, then two zero bytes.
    std::string String(uint32_t rva) const {
        uint32_t length = At<uint32_t>(rva);
        Need(rva + 4, uint64_t{length} + 2);
        std::u16string units(length / 2, u'\0');
        std::memcpy(units.data(), bytes_.data() + rva + 4, length);
        if (At<uint16_t>(rva + 4 + length) != 0)
            throw std::runtime_error("string without its terminator");
        return platform::WideToUtf8(platform::Utf16ToWide(units));
    }
    std::string Slice(DumpLocation where) const {
        Need(where.rva, where.size);
        return bytes_.substr(where.rva, where.size);
    }

  private:
    const std::string& bytes_;
};

// The context record must be exactly 1232 bytes and lie inside the file before any register is
// read.
inline DumpContext ReadContext(const DumpBytes& in, DumpLocation where) {
    if (where.size != 1232)
        throw std::runtime_error("context of " + std::to_string(where.size) + " bytes");
    in.Need(where.rva, where.size);
    DumpContext c;
    c.flags = in.At<uint32_t>(where.rva + 0x30);
    c.segCs = in.At<uint16_t>(where.rva + 0x38);
    c.rax = in.At<uint64_t>(where.rva + 0x78);
    c.rsp = in.At<uint64_t>(where.rva + 0x98);
    c.rbp = in.At<uint64_t>(where.rva + 0xA0);
    c.rip = in.At<uint64_t>(where.rva + 0xF8);
    return c;
}

// Throws std::runtime_error on anything malformed.
inline ParsedDump ParseMinidump(const std::string& bytes) {
    DumpBytes in(bytes);
    ParsedDump dump;
    // The first four bytes, read as a little-endian uint32, must match the signature.
    if (in.At<uint32_t>(0) != 0x504D444D)
        throw std::runtime_error("no MDMP signature");
    dump.version = in.At<uint32_t>(4);
    uint32_t count = in.At<uint32_t>(8);
    uint32_t directory = in.At<uint32_t>(12);
    for (uint32_t i = 0; i < count; ++i) {
        // Directory entries are 12 bytes each (type, then size and RVA), with the offset computed
        // in 64 bits so a large count cannot wrap.
        uint64_t entry = directory + uint64_t{i} * 12;
        uint32_t type = in.At<uint32_t>(entry);
        DumpLocation where = in.Location(entry + 4);
        // Every listed stream must lie inside the file, even a type this reader never decodes, and
        // a repeated type is rejected.
        in.Need(where.rva, where.size);
        if (!dump.streams.emplace(type, where).second)
            throw std::runtime_error("stream type listed twice");
    }

    if (auto it = dump.streams.find(7); it != dump.streams.end()) {
        uint32_t at = it->second.rva;
        // The system info record needs 56 bytes; its field at +24 is the RVA of a length-prefixed
        // string, not the text itself.
        in.Need(at, 56);
        dump.architecture = in.At<uint16_t>(at);
        dump.processors = in.At<uint8_t>(at + 6);
        dump.majorVersion = in.At<uint32_t>(at + 8);
        dump.platformId = in.At<uint32_t>(at + 20);
        dump.csdVersion = in.String(in.At<uint32_t>(at + 24));
    }
    if (auto it = dump.streams.find(15); it != dump.streams.end()) {
        uint32_t at = it->second.rva;
        // The record's first field must repeat the stream size, at least 12; the process id at +8
        // counts only when bit 0 of the flags at +4 is set.
        if (it->second.size < 12 || in.At<uint32_t>(at) != it->second.size)
            throw std::runtime_error("misc info of a wrong size");
        if (in.At<uint32_t>(at + 4) & 1)
            dump.processId = in.At<uint32_t>(at + 8);
    }
    if (auto it = dump.streams.find(6); it != dump.streams.end()) {
        uint32_t at = it->second.rva;
        // The exception stream holds a fixed 168 bytes: the 15 parameters start at +40 and end at
        // +160, where the context location sits.
        in.Need(at, 168);
        dump.exceptionThread = in.At<uint32_t>(at);
        dump.exceptionCode = in.At<uint32_t>(at + 8);
        dump.exceptionAddress = in.At<uint64_t>(at + 24);
        dump.parameterCount = in.At<uint32_t>(at + 32);
        for (int i = 0; i < 15; ++i) dump.parameters[i] = in.At<uint64_t>(at + 40 + i * 8);
        dump.exceptionContext = in.Location(at + 160);
        dump.context = ReadContext(in, dump.exceptionContext);
    }
    if (auto it = dump.streams.find(3); it != dump.streams.end()) {
        uint32_t at = it->second.rva;
        uint32_t n = in.At<uint32_t>(at);
        // The count is checked against the stream size in 64 bits: two threads need 4 + 2 × 48 =
        // 100 bytes.
        if (4 + uint64_t{n} * 48 > it->second.size)
            throw std::runtime_error("thread list larger than its stream");
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t t = at + 4 + uint64_t{i} * 48;
            DumpThread thread;
            thread.id = in.At<uint32_t>(t);
            thread.stackStart = in.At<uint64_t>(t + 24);
            thread.stack = in.Location(t + 32);
            thread.context = in.Location(t + 40);
            in.Need(thread.stack.rva, thread.stack.size);
            // Each thread's context is checked for size and bounds, though only its location is
            // kept.
            ReadContext(in, thread.context);
            dump.threads.push_back(thread);
        }
    }
    if (auto it = dump.streams.find(5); it != dump.streams.end()) {
        uint32_t at = it->second.rva;
        uint32_t n = in.At<uint32_t>(at);
        if (4 + uint64_t{n} * 16 > it->second.size)
            throw std::runtime_error("memory list larger than its stream");
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t r = at + 4 + uint64_t{i} * 16;
            DumpRange range{in.At<uint64_t>(r), in.Location(r + 8)};
            in.Need(range.memory.rva, range.memory.size);
            dump.memory.push_back(range);
        }
    }
    if (auto it = dump.streams.find(4); it != dump.streams.end()) {
        uint32_t at = it->second.rva;
        uint32_t n = in.At<uint32_t>(at);
        // Module records are 108 bytes; only base, size and the name's RVA are read from each.
        if (4 + uint64_t{n} * 108 > it->second.size)
            throw std::runtime_error("module list larger than its stream");
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t m = at + 4 + uint64_t{i} * 108;
            DumpModule module;
            module.base = in.At<uint64_t>(m);
            module.size = in.At<uint32_t>(m + 8);
            module.name = in.String(in.At<uint32_t>(m + 20));
            dump.modules.push_back(module);
        }
    }
    return dump;
}

}  // namespace lumat::test
