#include "accounts/feed_port.h"

namespace vy {

Value dynamic_getlist(Node&, const Value& request) {
    return Value::of({{"result", 1},
                      {"status", true},
                      {"glist", Value::record()},
                      {"page", request["page"]},
                      {"pagesize", request["pagesize"]},
                      {"total", 0},
                      {"record", Value::of({{"ct", 0}})}});
}

}  // namespace vy
