// The one door through which invitation follow-up files and agrees the applications a wish
// turns into: friend and chat-group applications of messaging, organisation applications of
// the organisation module, each called on the internal road with the users named.
#pragma once

#include <cstdint>
#include <string>

#include "accounts/invitation_wishes.h"
#include "core/lib/call.h"

namespace vy {

// Files the applicant's application for the wished target with the text.
void apply_for_wish(Node& node, int64_t applicant, const Wish& wish, const std::string& text);

// Agrees that application at once, as the target's owner would.
void agree_wish(Node& node, int64_t applicant, const Wish& wish);

}  // namespace vy
