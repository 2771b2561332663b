// The one-row-per-key writes of the item plugins (read counts, visits, last-read times): a
// key's row is updated, or inserted when there is none yet.
#pragma once

#include "core/lib/db.h"

namespace vy {

enum class RowWrite { Updated, Inserted, UpdateFailed, InsertFailed };

// Runs `update`; when it matched no row, runs `insert`. An insert that fails because another
// caller inserted the key's row meanwhile (its UNIQUE key) is followed by the update again, so
// that the loser's change lands in the winner's row.
RowWrite update_or_insert(Database& db, const Statement& update, const Statement& insert);

inline bool row_written(RowWrite outcome) { return outcome == RowWrite::Updated || outcome == RowWrite::Inserted; }

}  // namespace vy
