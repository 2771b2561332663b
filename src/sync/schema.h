// The tables of node synchronisation and the schema tools: the schema dictionary's classes,
// properties and seeded data types, and the bookkeeping of table replication.
#pragma once

#include <vector>

#include "core/lib/db.h"
#include "core/lib/schema.h"

namespace vy {

// tsysclassdict, tsysclasspropdict, tsysdatatype, dbsync; the first two with their columns in
// stored order, which the dictionary exchange sends and stores in.
std::vector<TableSpec> sync_tables();
const TableSpec& class_dict_table();
const TableSpec& class_prop_dict_table();

// The data type rows; none has DTypeID "0", the type of every property filled from the schema.
void seed_sync_tables(Database& db);

}  // namespace vy
