// The statistics server: action reports and crash-record uploads.

#include "devstore/server/console.h"
#include "devstore/server/http_util.h"
#include "devstore/server/journal.h"
#include "devstore/server/roles.h"
#include "devstore/server/stats_check.h"
#include "devstore/server/store_state.h"

namespace lumat::devstore {

namespace {

constexpr ErrorStyle kStyle = ErrorStyle::Text;

// Maps the report's TypeId to the name used in the journal and the console. Any value outside 1 to
// 4 becomes "unknown", and so does a missing TypeId, which reads as 0.
const char* ActionName(long long type) {
    switch (type) {
        case 1:
            return "install";
        case 2:
            return "uninstall";
        case 3:
            return "daily-active";
        case 4:
            return "installer-ready";
        default:
            return "unknown";
    }
}

// Accepts a report only when ReadActionReport yields a JSON object; otherwise it logs the parser's
// error text. An accepted report is appended to actions.jsonl together with the time and the
// action name, a one-line summary goes to the console, and the client gets "1".
void Action(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    ActionReport report = ReadActionReport(req.body);
    if (!report.payload.isObject()) {
        Console::Line("stats: refused an action report: " + report.error);
        // "0" is what the client reads as a refusal.
        ReplyText(res, "0", 400);
        return;
    }
    Json::Value record(Json::objectValue);
    record["time"] = FormatTime(NowSeconds());
    record["action"] = ActionName(report.payload["TypeId"].asInt64());
    record["report"] = report.payload;
    AppendJournal(ctx.journalDir() / "actions.jsonl", record);
    Console::Line("stats: " + std::string(ActionName(report.payload["TypeId"].asInt64())) +
                  " from machine " + report.payload["MachineCode"].asString() + " channel " +
                  report.payload["ChannelCode"].asString() + " version " +
                  report.payload["Version"].asString());
    ReplyText(res, "1");
}

void ErrorFile(StoreContext& ctx, const httplib::Request& req, httplib::Response& res) {
    // The upload must be multipart and carry a part named exactly "file"; any other shape gets a
    // plain-text 400.
    if (!req.is_multipart_form_data() || !req.has_file("file")) {
        ReplyBadRequest(res, kStyle, "expected a multipart form with a file field named file");
        return;
    }
    httplib::MultipartFormData file = req.get_file_value("file");
    if (file.content.empty()) {
        ReplyBadRequest(res, kStyle, "the uploaded file is empty");
        return;
    }
    // The bytes are saved under uploads with a .dmp suffix, whatever the client's content type.
    // The name StoreUpload returns is what the journal and the console report.
    std::string stored = StoreUpload(ctx.journalDir() / "uploads", file.content, ".dmp");
    Json::Value record(Json::objectValue);
    record["time"] = FormatTime(NowSeconds());
    record["stored_as"] = stored;
    // The client names the file by its full local path; it is kept only as a note.
    record["filename"] = file.filename;
    record["content_type"] = file.content_type;
    record["size"] = Json::UInt64(file.content.size());
    // The aid, v and os query parameters are journaled as empty strings when they are absent.
    record["aid"] = Param(req, "aid").value_or("");
    record["v"] = Param(req, "v").value_or("");
    record["os"] = Param(req, "os").value_or("");
    AppendJournal(ctx.journalDir() / "uploads.jsonl", record);
    Console::Line("stats: stored a crash record of " + std::to_string(file.content.size()) +
                  " bytes as uploads/" + stored);
    ReplyText(res, "1");
}

}  // namespace

// Both handlers capture the context by reference, so the context must outlive the server.
void MountStatsRole(httplib::Server& server, StoreContext& ctx) {
    ConfigureServer(server, "stats", kStyle);
    server.Post("/action.ashx",
                [&ctx](const httplib::Request& q, httplib::Response& r) { Action(ctx, q, r); });
    server.Post("/errorfile.ashx",
                [&ctx](const httplib::Request& q, httplib::Response& r) { ErrorFile(ctx, q, r); });
}

}  // namespace lumat::devstore
