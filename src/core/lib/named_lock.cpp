#include "core/lib/named_lock.h"

#include <utility>

#include "core/lib/helpers.h"

namespace vy {

NamedLock::NamedLock(Database& db, std::string name, int64_t wait_seconds)
    : db_(db), held_(db.GetCon()), name_(std::move(name)) {
    if (db_.is_mysql()) {
        DbResult got = db_.exec("SELECT GET_LOCK(CONCAT(DATABASE(), '.', ?), ?)", {name_, wait_seconds}, &held_);
        locked_ = got.ok && !got.rows.empty() && numint(got.rows.front().front()) == 1;
    } else {
        locked_ = db_.exec("BEGIN IMMEDIATE", {}, &held_).ok;
    }
}

NamedLock::~NamedLock() {
    if (locked_) release(false);
}

bool NamedLock::release(bool keep) {
    locked_ = false;
    if (!db_.is_mysql()) {
        if (keep && db_.exec("COMMIT", {}, &held_).ok) return true;
        db_.exec("ROLLBACK", {}, &held_);
        return false;
    }
    db_.exec("SELECT RELEASE_LOCK(CONCAT(DATABASE(), '.', ?))", {name_}, &held_);
    return true;
}

}  // namespace vy
