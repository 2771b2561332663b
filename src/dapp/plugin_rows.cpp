/*
 * Tries the update, then the insert, then the update once more. An error in the first update ends
 * the call, so no insert follows it.
 */
#include "dapp/plugin_rows.h"

namespace vy {

RowWrite update_or_insert(Database& db, const Statement& update, const Statement& insert) {
    DbResult updated = db.exec(update.sql, update.params);
    if (!updated.ok) return RowWrite::UpdateFailed;
    if (updated.count > 0) return RowWrite::Updated;
    if (db.exec(insert.sql, insert.params).ok) return RowWrite::Inserted;
    updated = db.exec(update.sql, update.params);
    return updated.ok && updated.count > 0 ? RowWrite::Updated : RowWrite::InsertFailed;
}

}  // namespace vy
