/*
 * Keeps the participants of an activity as rows of activities_join and takes them through sign-up,
 * edit, cancel, sign-in and prize draw. Three columns carry separate states: signup for the
 * registration, signin for attendance, lotterystatus for the round that drew the row. The entry
 * points read the request and hand over to helpers in the unnamed namespace, with organises or
 * may_change deciding who may act. sign_up and draw hold the same per-activity lock and run their
 * locked statements on its connection, because each decides a write from what it has just read. A
 * draw picks only among rows already signed in.
 */
#include "content/activity_signup.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/activity_access.h"
#include "core/lib/db.h"
#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/named_lock.h"
#include "core/lib/random.h"
#include "core/lib/request_fields.h"
#include "core/lib/sql_text.h"
#include "core/lib/text_limits.h"
#include "messaging/room_members.h"
#include "messaging/room_send.h"
#include "messaging/listing.h"

namespace vy {

namespace {

// The edittype values of activities_join_set; any other value, 0 included, is taken as a new
// sign-up.
constexpr int64_t kEditSignUp = 1;
constexpr int64_t kCancel = 2;
// Belongs to the edittype of activities_lottery, where any other value draws; it shares the number
// 2 with kCancel but not its meaning.
constexpr int64_t kReset = 2;
// States of the signup column. A new row starts as kSignedUp or kWalkIn, and only kSignedUp makes
// sign_up refuse a repeat, so a walk-in or a cancelled participant can still sign up.
constexpr int64_t kSignedUp = 1;
constexpr int64_t kCancelled = 2;
constexpr int64_t kWalkIn = 0;
constexpr int64_t kAtDesk = 1;
constexpr int64_t kAlreadySignedUp = -2;
constexpr int64_t kNobodyDrawn = -1;

// Join ids are 15 decimal digits.
constexpr int64_t kLowestJoinId = 100000000000000;
constexpr int64_t kHighestJoinId = 999999999999999;
// A clash among 9 * 10^14 ids is rare; a few fresh draws settle it.
constexpr int kJoinIdAttempts = 5;
constexpr int64_t kActivityLockSeconds = 10;
// Ids per statement of the organiser's sign-in, well below every driver's bound-value limit.
constexpr size_t kIdsPerStatement = 500;

constexpr const char* kWelcomeStart = "欢迎 ";
constexpr const char* kWelcomeEnd = " 加入！";

// Sign-ups and draws of one activity take turns: a test and the write it decides are one step.
std::string activity_lock_name(const std::string& actid) { return "actjoin." + md5_hex(actid).substr(0, 16); }

// One request of activities_join_set after reading. An edit or cancel finds its row by sid and
// takes the activity from that row, so actid matters only to a new sign-up or the desk.
struct SignUp {
    int64_t edittype = 0;
    std::string sid;  // the join id of an edit or cancel
    std::string actid;
    int64_t joinvyid = 0;
    std::string sname, stel, company, job, weixinid, joinmemo;
    int64_t jointype = 0;
    int64_t signin = 0;
};

// At the desk the organiser names whom they sign in; anyone else signs up as themselves.
SignUp read_sign_up(const Call& call) {
    const Value& data = call.data;
    SignUp s;
    s.edittype = numint(data["edittype"]);
    s.sid = request_text(data["sid"]);
    s.actid = request_text(data["actid"]);
    s.signin = numint(data["signin"]);
    // The named participant is taken here before the caller has been tested; sign_up refuses a
    // desk request from anyone but an organiser, and change_sign_up does not use this field.
    s.joinvyid = numint(s.signin == kAtDesk ? data["joinvyid"] : acting_user(call, "joinvyid"));
    s.sname = request_text(data["sname"]);
    s.stel = request_text(data["stel"]);
    s.company = request_text(data["company"]);
    s.job = request_text(data["job"]);
    s.weixinid = request_text(data["weixinid"]);
    s.joinmemo = request_text(data["joinmemo"]);
    s.jointype = numint(data["jointype"]);
    return s;
}

Value with(Value reply, std::initializer_list<std::pair<Key, Value>> fields) {
    for (const auto& [key, value] : fields) reply.set(key, value);
    return reply;
}


// The participant, the activity's organiser or an administrator may change a sign-up.
bool may_change(const Call& call, const Value& join) {
    // Without the test for 0, a row with no participant would match a caller whose id also reads
    // as 0.
    int64_t participant = numint(join["joinvyid"]);
    if (participant != 0 && participant == numint(acting_user(call, "vyid"))) return true;
    // The activity comes from the stored row, not from the request's actid, so the right organiser
    // is tested whatever the request names.
    return organises(call, activity_row(call.node.db, join["actid"].as_text()));
}

Value change_sign_up(Call& call, const SignUp& s) {
    Database& db = call.node.db;
    DbFirst join = db.first("SELECT actid, joinvyid FROM activities_join WHERE sid = ? LIMIT 1", {s.sid});
    if (!join.ok) return with(write_failed(join.error), {{"sid", s.sid}, {"edittype", s.edittype}});
    if (join.row.is_absent())
        return Value::of({{"result", false}, {"status", 0}, {"sid", s.sid}, {"edittype", s.edittype}});
    if (!may_change(call, join.row)) return permission_denied();
    // Cancelling keeps the row with signup 2 and leaves signin and lotterystatus as they were; a
    // later sign-up with the same phone and participant sets it back to 1.
    if (s.edittype == kCancel) {
        DbResult cancelled = db.exec("UPDATE activities_join SET signup = ? WHERE sid = ?", {kCancelled, s.sid});
        return with(statement_reply(cancelled), {{"sid", s.sid}, {"edittype", s.edittype}});
    }
    // actid, joinvyid and signup stay as stored, so an edit neither moves a sign-up to another
    // activity nor revives a cancelled one.
    DbResult edited = db.exec(
        "UPDATE activities_join SET sname = ?, stel = ?, joinmemo = ?, company = ?, job = ?, weixinid = ?, "
        "editdate = ? WHERE sid = ?",
        {s.sname, s.stel, s.joinmemo, s.company, s.job, s.weixinid, now_text(), s.sid});
    return with(statement_reply(edited),
                {{"actid", join.row["actid"]}, {"edittype", s.edittype}, {"sid", s.sid}});
}

// Inserts the new sign-up under a fresh join id, drawing again while the id is taken.
DbResult insert_sign_up(Database& db, HeldConnection* held, const SignUp& s, const std::string& now,
                        std::string& joinid) {
    int64_t signup = s.signin == kAtDesk ? kWalkIn : kSignedUp;
    for (int attempt = 1;; ++attempt) {
        joinid = std::to_string(random_between(kLowestJoinId, kHighestJoinId));
        // signindate is filled for every new row, signed in or not, so attendance must be read
        // from signin. lotterystatus 0 and an empty roundname mark the row as not drawn.
        DbResult inserted = db.exec(
            "INSERT INTO activities_join (actid, sid, joinvyid, sname, stel, joindate, jointype, joinmemo, status, "
            "signup, signin, company, job, weixinid, createdate, signindate, lotterystatus, roundname) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, 0, '')",
            {s.actid, joinid, s.joinvyid, s.sname, s.stel, now, s.jointype, s.joinmemo, signup, s.signin, s.company,
             s.job, s.weixinid, now, now},
            held);
        if (inserted.ok || attempt == kJoinIdAttempts) return inserted;
        // A failed insert is tried again only if a row with this join id exists; any other cause
        // would not go away with a new id, so its error goes back at once.
        DbFirst taken = db.first("SELECT id FROM activities_join WHERE sid = ? LIMIT 1", {joinid}, held);
        if (!taken.ok || taken.row.is_absent()) return inserted;
    }
}

// The new participant joins the activity's chat group and is welcomed there by its creator.
void welcome(Node& node, const Value& activity, const SignUp& s) {
    int64_t roomid = numint(activity["roomid"]);
    if (activity.is_absent() || roomid <= 0) return;
    Call join{node, Road::Internal, "room", "room_set_user",
              Value::of({{"roomid", roomid}, {"edittype", 0}, {"vyid", Value::list({s.joinvyid})}})};
    // The participant is added before the message goes out, so that the welcome finds them in the
    // room. Neither reply is read, so a refusal here does not change the reply of the sign-up.
    room_set_user(join);
    msg_room_internal(node, Value::of({{"vyid", activity["vyid"]},
                                       {"roomid", roomid},
                                       {"msg_type", 0},
                                       {"msg", kWelcomeStart + s.sname + kWelcomeEnd},
                                       {"op_type", "roommsg"}}));
}

// Signs up one participant, or signs them in at the desk. With signin 1, a phone already known to
// the activity signs in the rows that have it. Otherwise a row with the same phone and participant
// is revived or, if still signed up, refused. With no match a row is inserted.
Value sign_up(Call& call, const SignUp& s) {
    Database& db = call.node.db;
    Value activity = activity_row(db, s.actid);
    if (activity.is_absent())
        return with(write_failed("no such activity"), {{"actid", s.actid}, {"edittype", s.edittype}});
    if (s.signin == kAtDesk && !organises(call, activity)) return permission_denied();
    std::string now = now_text();

    // The tests that follow run under the lock and on its connection. Without it, two equal
    // requests could both find no row and both insert one.
    NamedLock lock(db, activity_lock_name(s.actid), kActivityLockSeconds);
    if (!lock.locked()) throw std::runtime_error("the activity's sign-ups stay busy: " + lock.error());
    HeldConnection* held = lock.connection();
    if (s.signin == kAtDesk) {
        // The desk matches by phone alone, so a guest who registered from their own account is
        // found whatever joinvyid the organiser sent.
        DbResult rows =
            db.exec("SELECT sid FROM activities_join WHERE actid = ? AND stel = ? ORDER BY id", {s.actid, s.stel}, held);
        if (!rows.ok) return with(write_failed(rows.error), {{"actid", s.actid}, {"edittype", s.edittype}});
        if (!rows.rows.empty()) {
            // Signs in each row sharing the phone and leaves signup alone; the reply names the row
            // with the lowest id.
            DbResult signed_in = db.exec(
                "UPDATE activities_join SET signin = 1, signindate = ?, company = ?, job = ? WHERE actid = ? AND "
                "stel = ?",
                {now, s.company, s.job, s.actid, s.stel}, held);
            lock.release(signed_in.ok);
            return with(statement_reply(signed_in), {{"actid", s.actid},
                                                     {"stel", s.stel},
                                                     {"edittype", s.edittype},
                                                     {"sid", rows.rows.front().front()}});
        }
    }
    // Phone and participant must both match, so one account can sign up several people under
    // different phones.
    DbFirst earlier = db.first(
        "SELECT sid, signup FROM activities_join WHERE actid = ? AND stel = ? AND joinvyid = ? ORDER BY id LIMIT 1",
        {s.actid, s.stel, s.joinvyid}, held);
    if (!earlier.ok) return with(write_failed(earlier.error), {{"actid", s.actid}, {"edittype", s.edittype}});
    if (earlier.row.is_present()) {
        // For example, a walk-in row has signup 0, so when that participant later signs up with
        // the same phone it becomes 1 below; a further attempt finds 1 and gets result -2 without
        // a write.
        if (numint(earlier.row["signup"]) == kSignedUp)
            return Value::of(
                {{"result", kAlreadySignedUp}, {"status", false}, {"actid", s.actid}, {"edittype", s.edittype}});
        // Only the state and editdate change; name, company and the other texts stay as stored,
        // and no welcome is sent.
        DbResult again = db.exec(
            "UPDATE activities_join SET signup = ?, editdate = ? WHERE actid = ? AND stel = ? AND joinvyid = ?",
            {kSignedUp, now, s.actid, s.stel, s.joinvyid}, held);
        lock.release(again.ok);
        return with(statement_reply(again),
                    {{"actid", s.actid}, {"stel", s.stel}, {"edittype", s.edittype}, {"sid", earlier.row["sid"]}});
    }
    std::string joinid;
    DbResult inserted = insert_sign_up(db, held, s, now, joinid);
    // The order matters: release is called here only after one row was inserted, and the welcome
    // waits until it has returned true, so nobody is added to the chat for a sign-up that was not
    // stored.
    bool stored = inserted.ok && inserted.count == 1 && lock.release(true);
    if (stored) welcome(call.node, activity, s);
    Value reply = inserted.ok && !stored ? write_failed("the sign-up was not stored") : statement_reply(inserted);
    return with(reply, {{"actid", s.actid}, {"edittype", s.edittype}, {"sid", joinid}});
}

std::string activity_sid(const Call& call) { return request_text(call.data["sid"]); }

// The activity the request's `sid` names; a missing one fails the request.
Value existing_activity(Call& call) {
    std::string sid = activity_sid(call);
    Value activity = activity_row(call.node.db, sid);
    if (activity.is_absent()) throw std::runtime_error("no activity has the id " + sid);
    return activity;
}

// The first sign-up of the activity matching `condition` (one bound value), with the activity.
Value participant_reply(Call& call, const std::string& condition, const Value& match) {
    // The condition is pasted into the SQL, so it must be fixed text with exactly one placeholder;
    // the request's value travels only as the bound match.
    Value activity = existing_activity(call);
    DbFirst join = call.node.db.first(
        "SELECT * FROM activities_join WHERE actid = ? AND " + condition + " ORDER BY id LIMIT 1",
        {activity["sid"], match});
    // Finding no sign-up is not an error: userinfo is then absent, which
    // activities_getuserinfobyvyid tests.
    if (!join.ok) throw std::runtime_error("the sign-up cannot be read: " + join.error);
    return Value::of({{"sid", activity["sid"]},
                      {"userinfo", join.row},
                      {"actcaption", activity["actcaption"]},
                      {"actinfo", activity}});
}

Value winner_entry(const Value& row) { return Value::of({{"sname", row["sname"]}, {"stel", row["stel"]}}); }

Value reset_draws(Call& call, const std::string& sid, int64_t rounds, int64_t edittype) {
    // Round 0 clears every row of the activity; another number clears the rows whose lotterystatus
    // equals it. Cleared rows can be drawn again if they are signed in.
    DbResult reset =
        rounds == 0
            ? call.node.db.exec("UPDATE activities_join SET lotterystatus = 0, roundname = '' WHERE actid = ?", {sid})
            : call.node.db.exec(
                  "UPDATE activities_join SET lotterystatus = 0, roundname = '' WHERE actid = ? AND lotterystatus = ?",
                  {sid, rounds});
    Value reply = Value::of({{"sid", sid}, {"status", reset.ok}, {"edittype", edittype}});
    if (!reset.ok) reply.set("result", reset.error);
    return reply;
}

// Rounds of one draw: each round re-reads who is still eligible (signed in, not drawn, not
// sharing a phone with a winner of this draw) and draws one of them, until enough are drawn
// or nobody is left.
Value draw(Call& call, const std::string& sid, int64_t rounds, int64_t edittype) {
    Database& db = call.node.db;
    // A lotterysum of 0 or less skips the loop and gives an empty slist with status true.
    int64_t wanted = numint(call.data["lotterysum"]);
    std::string roundname = request_text(call.data["roundname"]);
    if (exceeds(roundname, client_text_limit(call.node.settings))) return text_too_long();

    NamedLock lock(db, activity_lock_name(sid), kActivityLockSeconds);
    if (!lock.locked()) throw std::runtime_error("the activity's draws stay busy: " + lock.error());
    HeldConnection* held = lock.connection();
    Value slist = Value::record();
    std::set<std::string> drawn_phones;
    for (int64_t k = 0; k < wanted; ++k) {
        DbResult rows = db.exec(
            "SELECT * FROM activities_join WHERE actid = ? AND lotterystatus = 0 AND signin = 1 ORDER BY id", {sid},
            held);
        if (!rows.ok) return with(write_failed(rows.error), {{"sid", sid}, {"edittype", edittype}});
        std::vector<Value> eligible;
        for (const Value& row : rows.records())
            if (!drawn_phones.count(request_text(row["stel"]))) eligible.push_back(row);
        if (eligible.empty()) break;
        const Value& winner = eligible[size_t(random_between(0, int64_t(eligible.size()) - 1))];
        std::string phone = request_text(winner["stel"]);
        // Marks every undrawn row with the winner's phone, not just the winner's own; rows drawn
        // in an earlier round keep that round. For example, signed-in phones 111, 111, 222 and 333
        // with a lotterysum of 5 give three winners: the fourth pass finds nobody, and the reply
        // says lotterysum 3.
        DbResult marked = db.exec(
            "UPDATE activities_join SET lotterystatus = ?, roundname = ? WHERE actid = ? AND stel = ? AND "
            "lotterystatus = 0",
            {rounds, roundname, sid, phone}, held);
        if (!marked.ok) return with(write_failed(marked.error), {{"sid", sid}, {"edittype", edittype}});
        drawn_phones.insert(phone);
        // The record was read before the update, so in slist it still shows lotterystatus 0 and
        // the roundname from before the draw.
        slist.push(winner);
    }
    if (!lock.release()) return with(write_failed("the draw was not stored"), {{"sid", sid}, {"edittype", edittype}});
    return Value::of({{"sid", sid},
                      {"status", true},
                      {"lotterysum", int64_t(slist.seq_len())},
                      {"slist", slist},
                      {"edittype", edittype}});
}

}  // namespace

// Walks the text once: blanks, an optional quote, digits, the closing quote, then a comma for
// another id or the closing parenthesis. "(12, '34')" gives 12 and 34. "()" and "(12,)" fail
// because each place needs at least one digit, and so does anything but blanks after the
// parenthesis.
std::vector<std::string> parse_sidlist(const std::string& text) {
    auto fail = [] { throw std::invalid_argument("sidlist must be a parenthesised list of digit ids"); };
    auto skip_blanks = [&](size_t& i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    std::vector<std::string> ids;
    size_t i = 0;
    skip_blanks(i);
    if (i >= text.size() || text[i] != '(') fail();
    ++i;
    for (;;) {
        skip_blanks(i);
        bool quoted = i < text.size() && text[i] == '\'';
        if (quoted) ++i;
        size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == start) fail();
        // Ids stay text, so leading zeros survive and no integer range limits their length.
        ids.push_back(text.substr(start, i - start));
        if (quoted) {
            if (i >= text.size() || text[i] != '\'') fail();
            ++i;
        }
        skip_blanks(i);
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i >= text.size() || text[i] != ')') fail();
        ++i;
        break;
    }
    skip_blanks(i);
    if (i != text.size()) fail();
    return ids;
}

Value activities_join_set(Call& call) {
    if (fields_exceed(call.node.settings, call.data,
                      {"sid", "actid", "sname", "stel", "company", "job", "weixinid", "joinmemo"}))
        return text_too_long();
    SignUp s = read_sign_up(call);
    if (s.edittype == kCancel || s.edittype == kEditSignUp) return change_sign_up(call, s);
    return sign_up(call, s);
}

Value activities_signin(Call& call) {
    const Value& sent = call.data["sidlist"];
    if (exceeds(sent, client_text_limit(call.node.settings))) return text_too_long();
    std::vector<std::string> listed = parse_sidlist(request_text(sent));
    // The set drops repeated ids, so no id lands in two statements and is counted twice in the
    // result.
    std::set<std::string> distinct(listed.begin(), listed.end());
    std::vector<std::vector<Value>> chunks;
    for (const std::string& id : distinct) {
        // Starts a new chunk once the last is full: 1200 distinct ids become chunks of 500, 500
        // and 200.
        if (chunks.empty() || chunks.back().size() == kIdsPerStatement) chunks.emplace_back();
        chunks.back().push_back(id);
    }
    Database& db = call.node.db;
    if (!caller_is_admin(call)) {
        // Every listed sign-up must be of an activity the caller created.
        for (std::vector<Value> params : chunks) {
            // The loop copies the chunk because each statement adds a value of its own. The
            // creator's id goes last, as its placeholder follows the IN list, and size minus one
            // leaves the number of ids.
            params.push_back(numint(acting_user(call, "vyid")));
            // Counts listed sign-ups whose activity is not the caller's. An id without a row is
            // not counted here, and the update then changes nothing for it.
            DbFirst foreign = db.first("SELECT COUNT(*) AS n FROM activities_join j WHERE j.sid IN (" +
                                           placeholders(params.size() - 1) +
                                           ") AND NOT EXISTS (SELECT 1 FROM activities a WHERE a.sid = j.actid AND "
                                           "a.vyid = ?)",
                                       params);
            if (!foreign.ok) return with(write_failed(foreign.error), {{"sidlist", sent}});
            if (numint(foreign.row["n"]) != 0) return permission_denied();
        }
    }
    // All chunks pass the ownership test before the first update, so one foreign id in the last
    // chunk stops the request with nothing written.
    int64_t changed = 0;
    std::string now = now_text();
    for (std::vector<Value> params : chunks) {
        // The time goes first here, because the signindate placeholder comes before the IN list.
        params.insert(params.begin(), now);
        DbResult signed_in = db.exec("UPDATE activities_join SET signin = 1, signindate = ? WHERE sid IN (" +
                                         placeholders(params.size() - 1) + ")",
                                     params);
        if (!signed_in.ok) return with(statement_reply(signed_in), {{"sidlist", sent}});
        changed += signed_in.count;
    }
    return Value::of({{"result", changed}, {"status", true}, {"sidlist", sent}});
}

Value activities_join_get(Call& call) {
    std::string sid = activity_sid(call);
    if (!organises(call, activity_row(call.node.db, sid))) return permission_denied();
    // The left join keeps sign-ups whose joinvyid has no account row.
    std::vector<Value> rows = call.node.db.rowsa(
        "SELECT j.*, " + account_avatar_sql() +
            " AS avatar FROM activities_join j LEFT JOIN userreg account ON account.vyid = j.joinvyid "
            "WHERE j.actid = ? ORDER BY j.id LIMIT ?",
        {sid, max_list_rows(call.node.settings)});
    return Value::of({{"sid", sid}, {"actuserlist", row_list(rows)}});
}

Value activities_getuserinfo(Call& call) {
    if (!organises(call, existing_activity(call))) return permission_denied();
    std::string stel = request_text(call.data["stel"]);
    return with(participant_reply(call, "stel = ?", stel), {{"stel", stel}});
}

// Also a participant's own: the `vyid` names the participant, who must have signed up.
Value activities_getuserinfobyvyid(Call& call) {
    int64_t participant = numint(call.data["vyid"]);
    // Built before permission is decided, because the test needs both the activity and the
    // sign-up. An organiser gets the reply even without a match, a participant only with a row of
    // their own.
    Value reply = participant_reply(call, "joinvyid = ?", participant);
    if (organises(call, reply["actinfo"])) return reply;
    bool own = participant != 0 && participant == numint(acting_user(call, "vyid"));
    return own && reply["userinfo"].is_present() ? reply : permission_denied();
}

Value activities_getuserinfobysid(Call& call) {
    if (!organises(call, existing_activity(call))) return permission_denied();
    return participant_reply(call, "sid = ?", request_text(call.data["userid"]));
}

// Lists who has signed in, ordered by the shortened time and then by id. Position 6 skips the
// four-digit year and its hyphen, and 11 characters end at the minutes, so the year and the
// seconds play no part in the order.
Value activities_getsigninlist(Call& call) {
    Value activity = existing_activity(call);
    if (!organises(call, activity)) return permission_denied();
    // "%m-%d %H:%M" cut out of the stored "%Y-%m-%d %H:%M:%S", alike on both databases.
    std::vector<Value> rows = call.node.db.rowsa(
        "SELECT sname, stel, company, job, SUBSTR(signindate, 6, 11) AS signindate FROM activities_join "
        "WHERE actid = ? AND signin = 1 ORDER BY SUBSTR(signindate, 6, 11), id LIMIT ?",
        {activity["sid"], max_list_rows(call.node.settings)});
    return Value::of({{"slist", row_list(rows)}, {"sid", activity["sid"]}, {"actcaption", activity["actcaption"]}});
}

Value activities_lottery(Call& call) {
    std::string sid = activity_sid(call);
    if (!organises(call, activity_row(call.node.db, sid))) return permission_denied();
    int64_t edittype = numint(call.data["edittype"]);
    // The number a draw stores in lotterystatus and a reset looks for.
    int64_t rounds = numint(call.data["rounds"]);
    if (edittype == kReset) return reset_draws(call, sid, rounds, edittype);
    return draw(call, sid, rounds, edittype);
}

Value activities_getlottery(Call& call) {
    std::string sid = activity_sid(call);
    std::vector<Value> rows = call.node.db.rowsa(
        "SELECT roundname, lotterystatus, sname, stel FROM activities_join WHERE actid = ? AND lotterystatus > 0 "
        "ORDER BY lotterystatus, id LIMIT ?",
        {sid, max_list_rows(call.node.settings)});
    if (rows.empty()) return Value::of({{"result", kNobodyDrawn}, {"status", false}, {"sid", sid}});
    // One entry per round name, in the order of the first round drawn under it.
    std::vector<std::string> names;
    // Entries are looked up by round name here, while names alone decides the order of the final
    // list.
    Value entries = Value::record();
    for (const Value& row : rows) {
        std::string name = request_text(row["roundname"]);
        if (!entries.has(name)) {
            names.push_back(name);
            entries.set(name, Value::of({{"roundname", name}, {"rounds", 0}, {"items", Value::record()}, {"len", 0}}));
        }
        Value entry = entries[name];
        Value items = entry["items"];
        items.push(winner_entry(row));
        entry.set("items", items);
        entry.set("len", int64_t(items.seq_len()));
        // A name used in several rounds shows the highest of them. Rows of A in round 1, B in
        // round 2 and A in round 3 give A with rounds 3 and len 2, then B with rounds 2 and len 1.
        entry.set("rounds", std::max(numint(entry["rounds"]), numint(row["lotterystatus"])));
        entries.set(name, entry);
    }
    Value lotlist = Value::record();
    for (const std::string& name : names) lotlist.push(entries[name]);
    return Value::of({{"lotlist", lotlist}, {"sid", sid}, {"status", true}});
}

FunctionTable activity_signup_functions() {
    return {{"activities_join_set", activities_join_set},
            {"activities_signin", activities_signin},
            {"activities_join_get", activities_join_get},
            {"activities_getuserinfo", activities_getuserinfo},
            {"activities_getuserinfobyvyid", activities_getuserinfobyvyid},
            {"activities_getuserinfobysid", activities_getuserinfobysid},
            {"activities_getsigninlist", activities_getsigninlist},
            {"activities_lottery", activities_lottery},
            {"activities_getlottery", activities_getlottery}};
}

}  // namespace vy
