#include "documents/downloaded_docs.h"

#include "net/api_call.h"
#include "platform/codepage.h"
#include "platform/profile.h"

namespace lumat::documents {

std::filesystem::path TemplateFolder(const std::filesystem::path& dataDir) {
    return dataDir / "LM_template";
}

std::filesystem::path DownloadRecordFile(const std::filesystem::path& dataDir) {
    return TemplateFolder(dataDir) / "downloaded.ini";
}

void RecordDownload(const std::wstring& userIdText, const std::wstring& documentId,
                    const std::filesystem::path& savedPath, const std::filesystem::path& dataDir) {
    platform::ProfileWriteString(DownloadRecordFile(dataDir), userIdText, documentId,
                                 platform::Utf8ToWide(savedPath.string()));
}

std::filesystem::path LookupDownload(const std::wstring& userIdText, const std::wstring& documentId,
                                     const std::filesystem::path& dataDir) {
    auto value = platform::ProfileGet(DownloadRecordFile(dataDir), userIdText, documentId);
    if (!value || value->size() > kMaxRecordedPathChars)
        return {};
    return platform::WideToUtf8(*value);
}

void ForgetDownload(const std::wstring& userIdText, const std::wstring& documentId,
                    const std::filesystem::path& dataDir) {
    platform::ProfileWriteString(DownloadRecordFile(dataDir), userIdText, documentId, std::nullopt);
}

bool DeleteServerDownload(int documentId) {
    return DeleteServerDownload(documentId, net::ApiBaseUrl(), net::DefaultCaFile());
}

bool DeleteServerDownload(int documentId, const std::wstring& apiBase,
                          const std::filesystem::path& caFile) {
    net::ApiCall call;
    call.operation = net::ApiOperation::Get;
    call.url = apiBase + net::FormatUrl(net::kDeleteDownloadFormat, {documentId});
    call.keepUtf8 = false;
    call.caFile = caFile;
    return net::CallApi(call).ok();
}

}  // namespace lumat::documents
