#include "accounts/comments_port.h"

namespace vy {

Value comments_getlist(Node&, const Value& request) {
    return Value::of({{"slist", Value::record()},
                      {"page", request["page"]},
                      {"pagesize", request["pagesize"]},
                      {"total", 0},
                      {"totalpage", 0},
                      {"praisecount", 0},
                      {"code", 0}});
}

}  // namespace vy
