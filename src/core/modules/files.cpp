/*
 * Serves stored uploads by their code and passes on the news that a message's file was downloaded.
 * getfile turns the code into a database row, resolves the row's path through the web root check
 * and writes the file to the call's page; setloadfilestatus_with builds a FileDownloaded and hands
 * it to the function it was given. Both answer through one reply shape.
 */
#include "core/modules/files.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "core/lib/upload_store.h"
#include "core/lib/web.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

constexpr std::string_view kDownloadType = "application/octet-stream";

// The status is true even beside a negative result, so the outcome can be read only from `result`.
Value file_reply(int result) { return Value::of({{"result", result}, {"status", true}}); }

bool is_direct_message(const Value& msgtype) {
    return (msgtype.is_number() && msgtype.as_float() == 0) || (msgtype.is_text() && msgtype.as_text() == "0");
}

}  // namespace

Value getfile(Call& call) {
    if (from_client(call)) return permission_denied();
    if (!call.page) throw std::runtime_error("getfile needs an HTTP response to write the file to");
    std::string code = request_text(call.data["filecode"]);
    if (code.empty()) return file_reply(-1);
    DbFirst row = call.node.db.first("SELECT filename, path FROM serverfiles WHERE filecode = ? LIMIT 1", {code});
    if (!row.ok) throw std::runtime_error(row.error);
    if (row.row.is_absent()) return file_reply(-2);
    std::string offered_name = request_text(row.row["filename"]);
    std::string path = request_text(row.row["path"]);
    if (offered_name.empty() || path.empty()) return file_reply(-3);
    std::optional<std::string> file = web_root_file(call.node.settings, path);
    if (!file) return file_reply(-3);
    Web(*call.page, "").download(*file, offered_name, kDownloadType);
    return file_reply(0);
}

Value setloadfilestatus_with(Call& call, const FileStatusRaise& raise) {
    if (request_text(call.data["code"]).empty()) return file_reply(-1);
    // Anything but a numeric 0 or the exact text "0" counts as a room message, an absent msgtype
    // included.
    DownloadedMessageKind kind =
        is_direct_message(call.data["msgtype"]) ? DownloadedMessageKind::Direct : DownloadedMessageKind::Room;
    raise(call, FileDownloaded{kind, call.data["msgid"], acting_user(call, "vyid")});
    return file_reply(0);
}

}  // namespace vy
