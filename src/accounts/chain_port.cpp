/*
 * Reads the account id out of the user's chain wallet.
 */
#include "accounts/chain_port.h"

#include "core/lib/helpers.h"
#include "ledger/chain_wallets.h"

namespace vy {

// The integer from numint selects the wallet overload, so this does not call itself.
std::string getchainsqlaccount(Node& node, const Value& vyid) { return getchainsqlaccount(node, numint(vyid)).account_id; }

}  // namespace vy
