#include "messaging/chain_copy.h"

#include "core/lib/json.h"

namespace vy {

ChainAnswer vychaintableinsert(const Settings&, std::string_view, std::string_view) { return {true, "test data"}; }

void ask_chain_copy(const Settings& settings, std::string_view table, const Value& record) {
    if (!getchainsqlstatus(settings).truthy()) return;
    vychaintableinsert(settings, table, json_write(record));
}

}  // namespace vy
