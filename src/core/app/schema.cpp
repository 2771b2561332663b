/*
 * Makes sure the tables of each subsystem are there, group by group, and then runs the seed
 * functions, all on the one database handle it is given.
 */
#include "core/app/schema.h"

#include "accounts/schema.h"
#include "content/schema.h"
#include "core/lib/schema.h"
#include "core/modules/core_schema.h"
#include "core/modules/scope_schema.h"
#include "dapp/plugin_schema.h"
#include "dapp/schema.h"
#include "ledger/schema.h"
#include "messaging/schema.h"
#include "org/schema.h"
#include "sync/schema.h"

namespace vy {

void create_schema(Database& db) {
    ensure_tables(db, core_tables());
    ensure_tables(db, dapp_tables());
    ensure_tables(db, scope_tables());
    ensure_tables(db, accounts_tables());
    ensure_tables(db, messaging_tables());
    ensure_tables(db, org_tables());
    ensure_tables(db, dapp_plugin_tables());
    ensure_tables(db, content_tables());
    ensure_tables(db, ledger_tables());
    ensure_tables(db, sync_tables());
    // Seeding starts only after the last ensure_tables call, so a seed can rely on the tables of
    // every subsystem; the tables of a new one belong above this line.
    seed_core_tables(db);
    seed_hot_cities(db);
    seed_content_tables(db);
    seed_dapp_functions(db);
    seed_ledger_tables(db);
    seed_sync_tables(db);
}

}  // namespace vy
