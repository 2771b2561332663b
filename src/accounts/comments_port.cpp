/*
 * Hands the request unchanged to the comment plugin and returns its page.
 */
#include "accounts/comments_port.h"

#include "dapp/comments.h"

namespace vy {

Value comments_getlist(Node& node, const Value& request) { return comment_page(node, request); }

}  // namespace vy
