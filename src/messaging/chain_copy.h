// Chain copies of messages. The chain client stores nothing yet: it answers every table
// insert with success and the text "test data", and nothing is sent while the chain switch
// (`chainsqlserver.ischainsql`) is off.
#pragma once

#include <string>
#include <string_view>

#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

struct ChainAnswer {
    bool ok = false;
    std::string data;
};

// Inserts the record (JSON text) into the chain table.
ChainAnswer vychaintableinsert(const Settings& settings, std::string_view table, std::string_view record_json);

// Gives the record to the chain table when the chain switch is on; its answer is not used.
void ask_chain_copy(const Settings& settings, std::string_view table, const Value& record);

}  // namespace vy
