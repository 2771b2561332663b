#include "messaging/schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

constexpr size_t kPathLength = 1024;

TableSpec room() {
    return {"room",
            {{"id", ColumnType::Id}, number("roomid"), number("roomtype"), text("roomtypeinfo"), text("roomname"),
             number("createvyid"), date_time("createdate"), date_time("editdate"), number("iversion", "1"),
             number("roomproperty", "1"), number("usercount", "1"), text("roomremark"),
             text("logopath", kPathLength), number("istatus"), number("searchmsg"), number("usercheck", ""),
             number("gagorder", "")},
            {{{"roomid"}, true}, {{"createvyid"}}, {{"roomtype", "roomtypeinfo"}}}};
}

// A user is at most once in a group; a user's groups are looked up by the user.
TableSpec roomuser() {
    return {"roomuser",
            {number("roomid"), number("vyid"), number("usertype", "2"), number("edittype"), date_time("createdate"),
             date_time("editdate"), number("gagorder", ""), number("shield"), number("disturbing"),
             number("unreaded", ""), number("servertype", "")},
            {{{"roomid", "vyid"}, true}, {{"vyid"}}}};
}

}  // namespace

std::vector<TableSpec> messaging_tables() { return {room(), roomuser()}; }

}  // namespace vy
