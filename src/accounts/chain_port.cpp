#include "accounts/chain_port.h"

namespace vy {

Value getchainsqlstatus(const Settings& settings) {
    const Value& switched = settings.get("chainsqlserver", "ischainsql");
    return switched.is_absent() ? Value(false) : switched;
}

std::string getchainsqlaccount(Node&, const Value&) { return ""; }

}  // namespace vy
