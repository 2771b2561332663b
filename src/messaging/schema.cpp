#include "messaging/schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

constexpr size_t kPathLength = 1024;

ColumnSpec text(std::string name, size_t length = 255) { return {std::move(name), ColumnType::Text, length}; }
ColumnSpec number(std::string name, std::string default_sql = "0") {
    return {std::move(name), ColumnType::Integer, 0, false, std::move(default_sql)};
}
// A setting that stays empty until it is first set.
ColumnSpec unset_number(std::string name) { return {std::move(name), ColumnType::Integer}; }
ColumnSpec date_time(std::string name) { return {std::move(name), ColumnType::DateTime}; }

TableSpec room() {
    return {"room",
            {{"id", ColumnType::Id}, number("roomid"), number("roomtype"), text("roomtypeinfo"), text("roomname"),
             number("createvyid"), date_time("createdate"), date_time("editdate"), number("iversion", "1"),
             number("roomproperty", "1"), number("usercount", "1"), text("roomremark"),
             text("logopath", kPathLength), number("istatus"), number("searchmsg"), unset_number("usercheck"),
             unset_number("gagorder")},
            {{{"roomid"}, true}, {{"createvyid"}}, {{"roomtype", "roomtypeinfo"}}}};
}

// A user is at most once in a group; a user's groups are looked up by the user.
TableSpec roomuser() {
    return {"roomuser",
            {number("roomid"), number("vyid"), number("usertype", "2"), number("edittype"), date_time("createdate"),
             date_time("editdate"), unset_number("gagorder"), number("shield"), number("disturbing"),
             unset_number("unreaded"), unset_number("servertype")},
            {{{"roomid", "vyid"}, true}, {{"vyid"}}}};
}

}  // namespace

std::vector<TableSpec> messaging_tables() { return {room(), roomuser()}; }

}  // namespace vy
