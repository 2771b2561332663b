// The points ledger's tables: accounts with their owners and running totals, vouchers with
// their items and statement lines, transfer offers and real-money orders.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> ledger_tables();

// The main and issuer accounts, when missing; the issuer starts with its points as debits.
void seed_ledger_tables(Database& db);

}  // namespace vy
