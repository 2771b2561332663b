#include "accounts/codes.h"

#include <ctime>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/random.h"

namespace vy {

namespace {

// Table and key column of one kind of code; names from our own code only.
struct CodeTable {
    const char* table;
    const char* key;
    const char* wrong_kind;  // the throttle's count of wrong codes per phone or address
    const char* sent_kind;   // ... and of codes sent
};
constexpr CodeTable kSmsCodes{"smscode", "sphone", attempt::kWrongSmsCode, attempt::kSmsCodeSent};
constexpr CodeTable kMailCodes{"smailcode", "smail", attempt::kWrongMailCode, attempt::kMailCodeSent};

// Times are stored as local-time text, which sorts as the times do: a code younger than the
// lifetime was issued at or after this text.
std::string oldest_valid_issue(int64_t now) { return local_time_text(std::time_t(now - kCodeLifetimeSeconds + 1)); }

// The value the insert would have written, for the update of a row that already exists.
std::string inserted_value(Database& db, const std::string& column) {
    return db.is_mysql() ? "VALUES(" + column + ")" : "excluded." + column;
}

std::string upsert_sql(Database& db, const CodeTable& t, bool with_codetype) {
    std::vector<std::string> columns = {"scode", t.key, "createdate"};
    if (with_codetype) columns.push_back("codetype");
    std::string names, marks, updates;
    for (const std::string& column : columns) {
        names += column + ", ";
        marks += "?, ";
        if (column != t.key) updates += column + " = " + inserted_value(db, column) + ", ";
    }
    std::string on_conflict =
        db.is_mysql() ? "ON DUPLICATE KEY UPDATE " : std::string("ON CONFLICT (") + t.key + ") DO UPDATE SET ";
    return std::string("INSERT INTO ") + t.table + " (" + names + "wrongtries) VALUES (" + marks + "0) " + on_conflict +
           updates + "wrongtries = 0";
}

CodeCheck verdict(CodeVerdict v) { return CodeCheck{v}; }

void count_wrong_try(Database& db, const CodeTable& t, std::string_view key) {
    db.exec(std::string("UPDATE ") + t.table + " SET wrongtries = wrongtries + 1 WHERE " + t.key + " = ?", {Value(key)});
    db.exec(std::string("DELETE FROM ") + t.table + " WHERE " + t.key + " = ? AND wrongtries >= ?",
            {Value(key), kMaxWrongTries});
}

// What testing a code found: a wrong code is the only outcome that counts as a wrong try.
enum class Found { Valid, Expired, NoLiveCode, Wrong };

Found test_code(Database& db, const CodeTable& t, std::string_view key, std::string_view code, int64_t now,
                bool use_up, std::optional<int64_t> codetype) {
    std::vector<Value> match = {Value(key), Value(code), kMaxWrongTries, oldest_valid_issue(now)};
    std::string where = std::string(" WHERE ") + t.key + " = ? AND scode = ? AND wrongtries < ? AND createdate >= ?";
    if (codetype) {
        where += " AND codetype = ?";
        match.push_back(*codetype);
    }
    if (use_up) {
        DbResult deleted = db.exec(std::string("DELETE FROM ") + t.table + where, match);
        if (deleted.ok && deleted.count > 0) return Found::Valid;
    } else {
        DbFirst found = db.first(std::string("SELECT scode FROM ") + t.table + where, match);
        if (found.row.is_present()) return Found::Valid;
    }
    DbFirst live = db.first(std::string("SELECT scode") + (codetype ? ", codetype" : "") + " FROM " + t.table +
                                " WHERE " + t.key + " = ? AND wrongtries < ?",
                            {Value(key), kMaxWrongTries});
    if (live.row.is_absent()) return Found::NoLiveCode;
    if (live.row["scode"].as_text() == code)
        return codetype && numint(live.row["codetype"]) != *codetype ? Found::NoLiveCode : Found::Expired;
    count_wrong_try(db, t, key);
    return Found::Wrong;
}

// A phone (or address) with too many wrong tries across its codes tests no code at all until
// they age out of the window. The try is counted before the test, so that tries at the same
// moment count against each other, and taken back unless the code was wrong.
CodeCheck check_code(Database& db, const CodeTable& t, std::string_view key, std::string_view code, int64_t now,
                     bool use_up, const Limit& wrong_codes, std::optional<int64_t> codetype = std::nullopt) {
    Reservation wrong_try = reserve_attempt(db, t.wrong_kind, key, {wrong_codes}, now);
    if (!wrong_try.granted) return verdict(CodeVerdict::NotFound);
    Found found = test_code(db, t, key, code, now, use_up, codetype);
    if (found != Found::Wrong) release_attempt(db, wrong_try);
    if (found == Found::Valid) return verdict(CodeVerdict::Valid);
    return verdict(found == Found::Expired ? CodeVerdict::Expired : CodeVerdict::NotFound);
}

// One more code may go to the phone (or address), asked from the client: both are under their
// send limits, and the send is counted against both.
bool reserve_send(Database& db, const CodeTable& t, const AccountLimits& limits, std::string_view key,
                  std::string_view client, int64_t now) {
    Reservation sent = reserve_attempt(db, t.sent_kind, key, {limits.sends_per_minute, limits.sends_per_hour}, now);
    if (!sent.granted) return false;
    Reservation from = reserve_attempt(db, attempt::kCodeSentToClient, client, {limits.sends_per_client}, now);
    if (from.granted) return true;
    release_attempt(db, sent);
    return false;
}

}  // namespace

const char* CodeCheck::message() const {
    switch (verdict) {
        case CodeVerdict::Valid: return "";
        case CodeVerdict::Expired: return "scode is timeout";
        case CodeVerdict::NotFound: break;
    }
    return "scode not found";
}

std::string draw_code(int digits) {
    int64_t bound = 1;
    for (int i = 0; i < digits; ++i) bound *= 10;
    int64_t code = random_below(bound);
    if (code < bound / 10) code += bound / 10;
    return std::to_string(code);
}

std::string mail_code_body(std::string_view code) {
    return "您的验证码是:  " + std::string(code) + " 回填系统完成绑定 ";
}

DbResult issue_sms_code(Database& db, std::string_view phone, std::string_view code, int64_t codetype, int64_t now) {
    return db.exec(upsert_sql(db, kSmsCodes, true),
                   {Value(code), Value(phone), local_time_text(std::time_t(now)), codetype});
}

DbResult issue_mail_code(Database& db, std::string_view mail, std::string_view code, int64_t now) {
    return db.exec(upsert_sql(db, kMailCodes, false), {Value(code), Value(mail), local_time_text(std::time_t(now))});
}

CodeCheck check_sms_code(Database& db, std::string_view phone, std::string_view code, int64_t now, bool use_up,
                         const Limit& wrong_codes, std::optional<int64_t> codetype) {
    return check_code(db, kSmsCodes, phone, code, now, use_up, wrong_codes, codetype);
}

CodeCheck check_mail_code(Database& db, std::string_view mail, std::string_view code, int64_t now, bool use_up,
                          const Limit& wrong_codes) {
    return check_code(db, kMailCodes, mail, code, now, use_up, wrong_codes);
}

bool reserve_sms_send(Database& db, const AccountLimits& limits, std::string_view phone, std::string_view client,
                      int64_t now) {
    return reserve_send(db, kSmsCodes, limits, phone, client, now);
}

bool reserve_mail_send(Database& db, const AccountLimits& limits, std::string_view mail, std::string_view client,
                       int64_t now) {
    return reserve_send(db, kMailCodes, limits, mail, client, now);
}

Value too_many_codes(const char* field, std::string_view to) {
    return Value::of({{"result", "too many codes"}, {"status", false}, {field, to}});
}

}  // namespace vy
