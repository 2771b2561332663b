/*
 * Finds or creates the user number behind a credential. A stored number is returned as it is;
 * otherwise a fresh one is drawn and inserted. When that insert fails, the row itself decides
 * which number the caller gets.
 */
#include "accounts/user_numbers.h"

#include <ctime>
#include <stdexcept>

#include "core/lib/counter.h"
#include "core/lib/helpers.h"
#include "core/lib/random.h"

namespace vy {

namespace {

constexpr int64_t kBlockSize = 1000;

// 0 means either no such credential or a row still without an account.
int64_t bound_vyid(Database& db, int64_t certtype, std::string_view certitem) {
    DbFirst found = db.first("SELECT vyid FROM userauth WHERE certtype = ? AND certitem = ?", {certtype, Value(certitem)});
    return numint(found.row["vyid"]);
}

}  // namespace

int64_t allocate_vyid(Database& db) {
    int64_t counter = raise_counter(db, "maxvyid");
    if (counter <= 0) throw std::runtime_error("the user-number counter maxvyid cannot be raised");
    // Counter 4001 gives a number from 4001000 to 4001999, so different counter values cannot
    // produce the same number.
    return counter * kBlockSize + random_below(kBlockSize);
}

int64_t getnewvyid(Database& db, int64_t certtype, std::string_view certitem) {
    if (certitem.empty()) throw std::invalid_argument("a credential needs an item");
    if (int64_t vyid = bound_vyid(db, certtype, certitem)) return vyid;
    int64_t vyid = allocate_vyid(db);
    std::string now = now_text();
    DbResult inserted = db.exec(
        "INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, ?, ?, 0, ?)",
        {vyid, certtype, Value(certitem), now});
    if (inserted.ok) return vyid;
    // The credential exists: another caller won the race, or its row holds no account yet.
    db.exec("UPDATE userauth SET vyid = ?, istatus = 0, certdate = ? WHERE certtype = ? AND certitem = ? AND vyid = 0",
            {vyid, now, certtype, Value(certitem)});
    // Holds this call's number if the update filled the row, otherwise the other caller's; the
    // number drawn here then stays unused.
    int64_t winner = bound_vyid(db, certtype, certitem);
    if (winner == 0) throw std::runtime_error("the credential cannot be written: " + inserted.error);
    return winner;
}

}  // namespace vy
