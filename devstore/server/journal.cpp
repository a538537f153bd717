/*
 * Writes what the store receives to disk. AppendJournal adds one compact JSON line per record to a
 * file, and StoreUpload saves raw bytes under a generated name in a folder.
 */
#include "devstore/server/journal.h"

#include <fstream>
#include <mutex>
#include <stdexcept>

#include "devstore/server/crypto.h"
#include "devstore/server/http_util.h"
#include "devstore/server/store_state.h"
#include "platform/atomic_file.h"

namespace lumat::devstore {

namespace {
std::mutex gJournalMutex;
}

void AppendJournal(const std::filesystem::path& file, const Json::Value& record) {
    // One mutex for the whole process, so records from concurrent server threads never interleave
    // within a file.
    std::lock_guard<std::mutex> lock(gJournalMutex);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << JsonText(record) << '\n';
    if (!out)
        throw std::runtime_error("cannot append to " + file.string());
}

std::string StoreUpload(const std::filesystem::path& folder, const std::string& bytes,
                        const std::string& extension) {
    // The name is "<seconds>-<8 hex digits><extension>"; the random part keeps uploads arriving in
    // the same second apart.
    std::string name = std::to_string(NowSeconds()) + "-" + RandomHex(4) + extension;
    if (!platform::WriteFileAtomically(folder / name, bytes))
        throw std::runtime_error("cannot store an upload in " + folder.string());
    return name;
}

}  // namespace lumat::devstore
