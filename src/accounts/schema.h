// The accounts' tables: platform accounts, their profile extension, their login credentials,
// the last WeChat login of each WeChat identity, the verification codes sent by SMS and mail,
// the devices and labels of accounts, and the rows of a one-off bulk import.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> accounts_tables();

}  // namespace vy
