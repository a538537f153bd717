/*
 * Splits a template download address into the file name, document id and extension that the main
 * window and the download dialog share, refusing an over-long address or file name and an address
 * whose last segment is empty.
 */
#include "documents/template_url.h"

namespace lumat::documents {

std::optional<TemplateUrlParts> ParseTemplateUrl(std::string_view url) {
    if (url.size() > kMaxTemplateUrlChars)
        return std::nullopt;

    const size_t slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    name = name.substr(0, name.find_first_of("?&"));
    if (name.empty() || name.size() > kMaxTemplateFileNameChars)
        return std::nullopt;

    TemplateUrlParts parts;
    parts.fileName = std::string(name);
    const size_t underscore = name.rfind('_');
    parts.documentId =
        std::string(underscore == std::string_view::npos ? name : name.substr(0, underscore));
    const size_t dot = name.find('.');
    parts.extension = std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
    return parts;
}

}  // namespace lumat::documents
