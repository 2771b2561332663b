/*
 * Wraps the request in an internal-road `Call` and hands it to the `dynamic_getlist` overload that
 * takes one.
 */
#include "accounts/feed_port.h"

#include "content/moments.h"

namespace vy {

Value dynamic_getlist(Node& node, const Value& request) {
    Call call{node, Road::Internal, "dynamic", "dynamic_getlist", request, nullptr, nullptr, nullptr};
    return dynamic_getlist(call);
}

}  // namespace vy
