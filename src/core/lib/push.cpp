/*
 * Sends notifications to phones through two outside services and works off the queue of those not
 * yet sent. xiaomipush and the queue share vendor_push, while jiguangpush posts to the relay
 * itself. Missing settings and failed exchanges are thrown as exceptions: the two direct senders
 * let them through to their caller, and pushservice catches them row by row. A queued row carries
 * its state in status and inum, which decide whether a later run picks it up.
 */
#include "core/lib/push.h"

#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/http_client.h"
#include "core/lib/json.h"
#include "core/lib/log.h"

namespace vy {

namespace {

// Rows whose inum is 0, 1 or 2 are picked up; one that has reached 3 is left alone and keeps its
// status.
constexpr int64_t kPushMaxAttempts = 3;

// A notification field as the text a form carries: records as their JSON text.
std::string field_text(const Value& field) {
    // Numbers become their digits, so 5 is sent as "5", and an absent field becomes the empty
    // text.
    if (field.is_text()) return field.as_text();
    if (field.is_integer()) return std::to_string(field.as_integer());
    if (field.is_float()) return format_float(field.as_float());
    if (field.is_record()) return json_write(field);
    return "";
}

std::string alias_of(const Value& vyid) { return std::to_string(numint(vyid)); }

std::string push_setting(const Settings& settings, std::string_view key) {
    // A setting that is missing and one that is empty look the same here, and both stop the send
    // before the exchange.
    std::string value = settings.text("mobilepush", key, "");
    if (value.empty()) throw std::runtime_error("the setting mobilepush." + std::string(key) + " is not set");
    return value;
}

// The service's reply body; a failed exchange ends the caller's request.
std::string reply_body(const HttpResponse& response, std::string_view service) {
    if (!response.ok()) throw std::runtime_error(std::string(service) + " did not answer: " + response.error);
    return response.body;
}

std::string vendor_push(const Settings& settings, const Value& vyid, const std::string& msg, const std::string& title) {
    // The path is appended to the setting as it stands, so a closing slash in vendorurl would be
    // doubled.
    std::string url = push_setting(settings, "vendorurl") + "/v2/message/alias";
    HttpHeaders headers{"Authorization:key=" + push_setting(settings, "vendorsecret")};
    std::vector<FormField> fields{{"alias", alias_of(vyid)},
                                  {"payload", msg},
                                  {"restricted_package_name", std::string(kPushPackageName)},
                                  {"title", title},
                                  {"pass_through", "0"},
                                  {"description", title}};
    return reply_body(http_post_form(url, fields, headers), "the push vendor");
}

// One queued row: counts the attempt, then sends what it holds and takes it off the queue.
void send_queued(Node& node, const Value& row) {
    std::string sid = row["sid"].as_text();
    // The attempt is counted before the exchange, so a row whose send throws, be it for a missing
    // setting, still moves towards the limit. Counted afterwards, it would be tried again on every
    // run.
    node.db.exec("UPDATE pushmsg SET inum = inum + 1 WHERE sid = ?", {sid});
    std::string entry = row["msg"].as_text();
    // An empty entry, like an unreadable one below, keeps status 0 and is passed over once its
    // attempts are used up.
    if (entry.empty()) return;
    log_info() << "pushservice: " << entry;
    Parsed notification = json_read(entry);
    if (!notification.ok() || !notification.value.is_record()) {
        log_info() << "pushservice: row " << sid << " holds no notification: " << notification.error;
        return;
    }
    const Value& n = notification.value;
    vendor_push(node.settings, n["vyid"], field_text(n["msg"]), field_text(n["title"]));
    // An exception from vendor_push skips this line, which is what keeps the row queued.
    node.db.exec("UPDATE pushmsg SET status = 1 WHERE sid = ?", {sid});
}

}  // namespace

Statement pushmsg_insert(std::string_view entry) {
    return {"INSERT INTO pushmsg (sid, msg, status, inum, createdate) VALUES (?, ?, 0, 0, ?)",
            {vycuuid(), std::string(entry), now_text()}};
}

Value xiaomipush(Call& call) {
    const Value& data = call.data;
    std::string body = vendor_push(call.node.settings, data["vyid"], field_text(data["msg"]), field_text(data["title"]));
    return Value::of({{"result", 0}, {"data", body}});
}

Value jiguangpush(Call& call) {
    const Settings& settings = call.node.settings;
    std::string alias = alias_of(call.data["vyid"]);
    std::string msg = field_text(call.data["msg"]);
    // The settings are read before anything is posted. The relay gets no title, even when the call
    // holds one.
    std::string url = push_setting(settings, "relayurl") + "/jpush-vy/push.php";
    std::vector<FormField> fields{{"appkey", push_setting(settings, "relayappkey")}, {"msg", msg}, {"alias", alias}};
    std::string body = reply_body(http_post_form(url, fields), "the push relay");
    log_info() << "jiguangpush: user " << alias << ", text " << msg << ", reply " << body;
    return Value::of({{"result", 0}, {"data", body}});
}

int64_t pushservice(Node& node) {
    std::vector<Value> queued = node.db.rowsa(
        "SELECT sid, msg FROM pushmsg WHERE status = 0 AND inum < ? ORDER BY createdate", {kPushMaxAttempts});
    for (const Value& row : queued) {
        if (row["sid"].as_text().empty()) continue;
        // Each row has its own try, so one failed exchange does not hold up the rows after it.
        try {
            send_queued(node, row);
        } catch (const std::exception& e) {
            log_info() << "pushservice: row " << row["sid"].as_text() << " stays queued: " << e.what();
        }
    }
    return 0;
}

}  // namespace vy
