/*
 * Rates the participants of a party task, pays them its points and shows the results. Ratings and
 * payments are rows of `party_integral` told apart by `integral_type`, and both writers pass over
 * users without a `party_reserve` row of status 1. A rating batch is one commit under a database
 * lock and is taken once per task. A settlement pays user by user under a claim in the host cache
 * and records each payment at once, so a later run skips those recorded.
 */
#include "content/party_settlement.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/party_rows.h"
#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/log.h"
#include "core/lib/named_lock.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "ledger/points.h"
#include "ledger/vouchers.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr const char* kSettled = "积分结算完成";
constexpr const char* kPartlySettled = "积分结算未完成";
constexpr const char* kSettling = "积分结算进行中";
constexpr int64_t kRatingLockSeconds = 10;
// The values of `integral_type`. The statements below also write 0 and 1 as literals, so a change
// here has to be made there too.
constexpr int64_t kRating = 0;
constexpr int64_t kPayment = 1;

// The settlement takes publisher and reward from this record, so `vyid` and `integral` must stay
// in the list even if no client shows them.
constexpr const char* kTaskRecord =
    "id, vyid, stitle, integral, address, scontent, spic, province, city, area, itype, createdate";

// The task record shown here; absent when the task has no row.
Value task_record(Database& db, int64_t id) {
    Value task = first_row_or_throw(db, std::string("SELECT ") + kTaskRecord + " FROM party WHERE id = ?", {id});
    return task.is_absent() ? Value() : with_numbers(task, {"id", "vyid", "integral", "itype"});
}

// The entries of a request list (`user` or `user_list`); the error reply when it is no list
// or holds more than `messaging.max_list_rows` entries.
std::vector<Value> entries_of(const Call& call, const char* field) {
    const Value& list = call.data[field];
    // Lists and objects are both records here; is_sequence tells them apart, so an object with
    // named keys is refused. A list of exactly the allowed length passes.
    if (!list.is_record() || !list.is_sequence())
        throw std::invalid_argument(std::string(field) + ": a list is required");
    if (static_cast<int64_t>(list.size()) > max_list_rows(call.node.settings))
        throw std::invalid_argument(std::string(field) + ": too many entries");
    std::vector<Value> entries;
    for (const auto& [at, entry] : list.as_record()) entries.push_back(entry);
    return entries;
}

// `held` lets the read run on the connection that holds the rating lock.
bool signed_up(Database& db, int64_t party_id, int64_t vyid, HeldConnection* held = nullptr) {
    Value row = first_row_or_throw(db, "SELECT id FROM party_reserve WHERE party_id = ? AND vyid = ? AND status = 1", {party_id, vyid}, held);
    return row.is_present();
}

bool has_integral_row(Database& db, int64_t party_id, const Value& vyid, int64_t integral_type,
                      HeldConnection* held = nullptr) {
    std::string sql = "SELECT id FROM party_integral WHERE party_id = ? AND integral_type = ?";
    std::vector<Value> params = {party_id, integral_type};
    // With an absent user the question is whether anyone has such a row for the task, which is how
    // a rating batch asks; the settlement asks about one participant.
    if (vyid.is_present()) {
        sql += " AND vyid = ?";
        params.push_back(vyid);
    }
    Value row = first_row_or_throw(db, sql + " LIMIT 1", params, held);
    return row.is_present();
}

// The publisher of the task, who alone (with administrators) rates and settles it; the error
// reply for a task that has no row.
int64_t publisher_or_throw(Database& db, int64_t party_id) {
    auto publisher = task_publisher(db, party_id);
    if (!publisher) throw std::runtime_error("no task " + std::to_string(party_id));
    return *publisher;
}

struct Rating {
    int64_t vyid, score;
    std::string content;
};

// The batch's entries, each user once; the error reply for an entry without a whole-number
// user or score.
std::vector<Rating> ratings_of(const Call& call) {
    std::vector<Rating> ratings;
    std::set<int64_t> seen;
    for (const Value& entry : entries_of(call, "user")) {
        // The first entry of a user wins: scores 5 and then 9 for user 7 store 5. A repeated entry
        // is still checked before it is dropped, so a malformed one fails the whole batch.
        Rating rating{required_id(entry, "user_id"), required_id(entry, "integral"), request_text(entry["content"])};
        if (seen.insert(rating.vyid).second) ratings.push_back(std::move(rating));
    }
    return ratings;
}

// Holds the task's settlement in the host cache while it runs, so that two never overlap.
class SettlementClaim {
public:
    SettlementClaim(HostApi& host, int64_t party_id) : host_(host), key_(party_settlement_key(party_id)) {
        // Test and mark are made inside one cache_update, not as a read followed by a write,
        // between which a second settlement could see the key free too. `claimed_` becomes true
        // only when the key was found empty.
        host_.cache_update(key_, [this](const Value& running) {
            if (running.is_present()) return running;
            claimed_ = true;
            return Value(1);
        });
    }
    ~SettlementClaim() {
        // Only the holder clears the key; otherwise a settlement that was turned away would free
        // the claim of the one still running. The destructor also runs when an exception ends the
        // settlement.
        if (claimed_) host_.cache_set(key_, Value());
    }
    // A copy would clear the key when it goes, while the first object still relies on it.
    SettlementClaim(const SettlementClaim&) = delete;
    SettlementClaim& operator=(const SettlementClaim&) = delete;
    bool claimed() const { return claimed_; }

private:
    HostApi& host_;
    std::string key_;
    bool claimed_ = false;
};

// The publisher is named as the payer, so when an administrator settles the task the points are
// still asked from the publisher's account.
bool pay(Node& node, int64_t publisher, int64_t participant, int64_t reward) {
    Call transfer{node, Road::Internal, "fun", "integral_transfer",
                  Value::of({{"fromvyid", publisher}, {"tovyid", participant}, {"value", reward}})};
    return voucher_written(integral_transfer(transfer));
}

// The settlement row and the sign-up's mark of a participant just paid.
void record_payment(Database& db, int64_t party_id, int64_t participant, int64_t reward) {
    // Both statements commit together, so a payment row and the sign-up's mark cannot disagree.
    TransactionResult recorded = db.transaction(
        {{"INSERT INTO party_integral (party_id, vyid, integral, addtime, integral_type, content)"
          " VALUES (?, ?, ?, ?, 1, '')",
          {party_id, participant, reward, now_text()}},
         {"UPDATE party_reserve SET settlement_status = 1 WHERE party_id = ? AND vyid = ?", {party_id, participant}}});
    if (recorded.committed) return;
    // The transfer was made outside this transaction and is not undone by its failure. The log
    // line keeps task, user and amount for a correction by hand, and the exception stops the run
    // before anyone else is paid.
    log_error() << "party task " << party_id << ": user " << participant << " was paid " << reward
                << " points, but the payment could not be recorded: " << recorded.error;
    throw std::runtime_error("the payment was made but could not be recorded: " + recorded.error);
}

Value sum_of(Database& db, int64_t vyid) {
    Value sum = first_row_or_throw(db, "SELECT SUM(integral) AS total FROM party_integral WHERE vyid = ?", {vyid});
    // SUM over no rows is NULL, so a user without entries gets an absent sum, not 0.
    return sum["total"].is_absent() ? Value() : numresult(sum["total"]);
}

}  // namespace

Value party_comment(Call& call) {
    Database& db = call.node.db;
    int64_t id = required_id(call.data, "id");
    std::vector<Value> participants;
    // The rating's type is tested in the join, not in the WHERE clause, so participants not yet
    // rated stay in the list with an empty score. A sign-up without an account is left out.
    for (Value& row :
         db.rowsa("SELECT u.vyid AS vyid, u.svyname AS svyname, u.avatar AS avatar, i.integral AS integral,"
                  " i.content AS content FROM party_reserve r JOIN userreg u ON u.vyid = r.vyid"
                  " LEFT JOIN party_integral i ON i.party_id = r.party_id AND i.vyid = r.vyid"
                  " AND i.integral_type = 0 WHERE r.party_id = ? AND r.status = 1 ORDER BY r.id, i.id",
                  {id}))
        participants.push_back(with_numbers(std::move(row), {"vyid", "integral"}));
    return Value::of({{"detials", task_record(db, id)}, {"actlist", row_list(participants)}});
}

Value party_comment_create(Call& call) {
    Database& db = call.node.db;
    int64_t party_id = required_id(call.data, "party_id");
    // Entries are read before the lock is taken, so a malformed batch fails without making others
    // wait.
    std::vector<Rating> ratings = ratings_of(call);
    if (!acts_for_publisher(call, publisher_or_throw(db, party_id))) return permission_denied();
    for (const Rating& rating : ratings)
        if (exceeds(rating.content, client_text_limit(call.node.settings))) return text_too_long();
    // The test for earlier ratings and the batch's inserts are one step per task.
    NamedLock lock(db, "party_rating." + std::to_string(party_id), kRatingLockSeconds);
    if (!lock.locked()) throw std::runtime_error("the ratings cannot be stored: " + lock.error());
    // One stored rating closes the task for further batches, even for users it did not cover. The
    // read goes through the lock's connection.
    if (has_integral_row(db, party_id, Value(), kRating, lock.connection()))
        return Value::of({{"result", 0}, {"status", 0}});
    std::vector<Statement> rows;
    std::string now = now_text();
    // Users who did not sign up are dropped without a word. If none are left, the reply is an
    // empty record and nothing is written.
    for (const Rating& rating : ratings)
        if (signed_up(db, party_id, rating.vyid, lock.connection()))
            rows.push_back(
                {"INSERT INTO party_integral (party_id, vyid, integral, addtime, content, integral_type)"
                 " VALUES (?, ?, ?, ?, ?, 0)",
                 {party_id, rating.vyid, rating.score, now, rating.content}});
    if (rows.empty()) return Value::record();
    TransactionResult stored = lock.commit(rows);
    if (!stored.committed) return Value::of({{"result", stored.error}, {"status", false}});
    return Value::of({{"result", stored.results.back().count}, {"status", true}});
}

Value party_comment_detial(Call& call) {
    Database& db = call.node.db;
    int64_t party_id = required_id(call.data, "party_id");
    int64_t participant = required_id(call.data, "user_id");
    auto publisher = task_publisher(db, party_id);
    // A task without a row has no publisher to compare with; administrators and the participant
    // still pass.
    bool may_see =
        caller_is_admin(call) || party_user(call) == participant || (publisher && party_user(call) == *publisher);
    if (!may_see) return permission_denied();
    // A participant with both shows the rating.
    Value row = first_row_or_throw(db, 
        "SELECT i.*, u.svyname AS svyname, u.avatar AS avatar FROM party_integral i"
        " JOIN userreg u ON u.vyid = i.vyid WHERE i.party_id = ? AND i.vyid = ?"
        " ORDER BY i.integral_type, i.id LIMIT 1",
        {party_id, participant});
    if (row.is_absent()) throw std::runtime_error("no rating of user " + std::to_string(participant));
    return Value::of({{"udetail", with_numbers(row, {"id", "party_id", "vyid", "integral_type", "integral"})},
                      {"detials", task_record(db, party_id)}});
}

Value party_integral_settlement(Call& call) {
    Database& db = call.node.db;
    int64_t party_id = required_id(call.data, "party_id");
    std::vector<int64_t> listed;
    // All entries are read before the first payment, so a malformed one at the end of the list
    // cannot leave the earlier users paid and the rest not.
    for (const Value& entry : entries_of(call, "user_list")) listed.push_back(required_id(entry, "user_id"));
    Value task = task_record(db, party_id);
    if (task.is_absent()) throw std::runtime_error("no task " + std::to_string(party_id));
    int64_t publisher = numint(task["vyid"]);
    int64_t reward = numint(task["integral"]);
    if (!acts_for_publisher(call, publisher)) return permission_denied();
    // Taken after the permission test, so a caller who may not settle cannot block one who may. It
    // is held until the function returns or throws.
    SettlementClaim claim(call.node.host, party_id);
    if (!claim.claimed()) return Value::of({{"result", false}, {"status", false}, {"msg", kSettling}});
    Value unpaid = Value::record();
    std::set<int64_t> seen;
    for (int64_t participant : listed) {
        // For the list 7, 7, 9 with 9 already paid, 7 is paid once and 9 is passed over. Neither
        // counts as unpaid: that list is kept for transfers that failed.
        if (!seen.insert(participant).second || !signed_up(db, party_id, participant) ||
            has_integral_row(db, party_id, participant, kPayment))
            continue;
        // A failed transfer does not stop the run; the user is noted and the next one is tried.
        if (!pay(call.node, publisher, participant, reward)) {
            unpaid.push(participant);
            continue;
        }
        record_payment(db, party_id, participant, reward);
    }
    DbResult settled = db.exec("UPDATE party SET settlement_status = 1 WHERE id = ?", {party_id});
    // The payments above stand even if this statement fails, so the reply still names the users
    // left unpaid.
    if (!settled.ok) return Value::of({{"result", settled.error}, {"status", false}, {"unpaid", unpaid}});
    if (unpaid.size() == 0) return Value::of({{"result", true}, {"status", true}, {"msg", kSettled}});
    return Value::of({{"result", false}, {"status", false}, {"msg", kPartlySettled}, {"unpaid", unpaid}});
}

Value party_myinfo(Call& call) {
    Database& db = call.node.db;
    int64_t vyid = party_user(call);
    Value account = first_row_or_throw(db, "SELECT svyname, avatar FROM userreg WHERE vyid = ?", {vyid});
    if (account.is_absent()) throw std::runtime_error("no account " + std::to_string(vyid));
    Value detials = account;
    detials.set("sumintegral", sum_of(db, vyid));
    return Value::of({{"detials", detials}, {"status", true}});
}

Value party_integral_log(Call& call) {
    Database& db = call.node.db;
    int64_t vyid = party_user(call);
    std::vector<Value> lines;
    // The left join keeps a line whose task has been removed, with an empty title. Lines run from
    // the oldest on and stop at the limit, while the sum below covers the user's rows without one
    // and can exceed what the lines add up to.
    for (Value& row : db.rowsa("SELECT p.stitle AS stitle, i.addtime AS addtime, i.integral AS integral"
                               " FROM party_integral i LEFT JOIN party p ON p.id = i.party_id"
                               " WHERE i.vyid = ? ORDER BY i.id LIMIT ?",
                               {vyid, max_list_rows(call.node.settings)}))
        lines.push_back(with_numbers(std::move(row), {"integral"}));
    return Value::of({{"actlist", row_list(lines)}, {"sumintegral", sum_of(db, vyid)}});
}

FunctionTable party_settlement_functions() {
    return {{"party_comment", party_comment},
            {"party_comment_create", party_comment_create},
            {"party_comment_detial", party_comment_detial},
            {"party_integral_settlement", party_integral_settlement},
            {"party_myinfo", party_myinfo},
            {"party_integral_log", party_integral_log}};
}

}  // namespace vy
