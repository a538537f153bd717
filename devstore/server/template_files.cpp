#include "devstore/server/template_files.h"

#include "devstore/server/ooxml.h"

namespace lumat::devstore {

std::shared_ptr<const std::string> TemplateFiles::Small(const Template& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = small_[t.id];
    if (!slot)
        slot = std::make_shared<const std::string>(MakeZip(OfficeParts(t, false)));
    return slot;
}

std::shared_ptr<const StreamedZip> TemplateFiles::Large(const Template& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = large_[t.id];
    if (!slot)
        slot = std::make_shared<const StreamedZip>(OfficeParts(t, true), LargeMediaName(t),
                                                   t.largeBytes, static_cast<uint32_t>(t.id));
    return slot;
}

}  // namespace lumat::devstore
