#include "messaging/schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

constexpr size_t kPathLength = 1024;
constexpr size_t kIdLength = 64;  // message ids (UUID text) and conversation keys "12>34"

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

// Both copies of a message share its id; the copy code tells them apart. Conversation readers
// (pages, notices, receipts) select by sender, receiver and copy, newest first, so a page or a
// conversation's newest row is read off the index without sorting the conversation; replies by
// parent. The conversation list groups the copies a user sent by receiver and those he
// received by sender, each in the order of an index; the received copies' index also serves
// the inbox categories. Every index is written by every message, so there is none by type.
TableSpec message() {
    TableSpec table{"message",
            {row_id(), text("msgid", kIdLength), number("sendvyid"), number("tovyid"), long_text("message"),
             number("type"), number("status"), long_text("from_user"), text("op"), text("parent", kIdLength),
             number("sendtype"), number("ischain"), date_time("created"), date_time("updated")},
            {{{"msgid", "sendtype"}, true},
             {{"sendvyid", "tovyid", "sendtype", "created"}},
             {{"tovyid", "sendtype", "sendvyid", "created"}},
             {{"parent"}}}};
    table.dropped_indexes = {{{"tovyid", "type"}}};
    return table;
}

// One row per owner and partner. The owner's rows are found by owner and partner, and sorted on
// reading, so that the index is not rewritten by every message.
TableSpec message_list() {
    return {"message_list",
            {text("msglistid", kIdLength), number("sendvyid"), number("tovyid"), long_text("message"),
             text("lastmsgid", kIdLength), number("type"), number("unreaded"), long_text("from_user"),
             text("favorite_type"), date_time("updated")},
            {{{"msglistid"}, true}, {{"sendvyid", "tovyid"}}, {{"tovyid"}}}};
}

TableSpec roommessage() {
    return {"roommessage",
            {row_id(), text("msgid", kIdLength), number("sendvyid"), number("roomid"), long_text("message"),
             number("type"), number("status"), text("from_user"), text("op"), text("parent", kIdLength),
             number("sendtype"), number("ischain"), date_time("created")},
            {{{"msgid"}, true}, {{"roomid", "created"}}, {{"sendvyid"}}, {{"parent"}}}};
}

// One delivery row per message and member; rows are found by message and member, by group
// and message, and a deleted group's rows by the group. No index leads with the member: a
// message to a large group would write an entry into a different page of it for every member.
TableSpec roommessagelist() {
    return {"roommessagelist",
            {text("msgid", kIdLength), number("sendvyid"), number("roomid"), number("tovyid"), number("status"),
             date_time("senddate"), date_time("recvdate"), date_time("seedate")},
            {{{"msgid", "tovyid"}, true}, {{"roomid", "msgid"}}}};
}

// A member writes at most one notice per group; the list pages a group's notices by date.
TableSpec roomnotice() {
    return {"roomnotice",
            {row_id(), text("noticeid", kIdLength), number("roomid"), number("vyid"), long_text("notice"),
             date_time("createdate"), date_time("editdate")},
            {{{"roomid", "vyid"}, true}, {{"roomid", "createdate"}}}};
}

TableSpec messagetype() { return {"messagetype", {number("type"), text("sname")}, {{{"type"}, true}}}; }

TableSpec quickreply() {
    return {"quickreply",
            {row_id(), number("sourcetype"), number("sourceid"), number("createvyid"), text("replyid", kIdLength),
             text("replymsg", kPathLength), date_time("createdate"), date_time("editdate"), number("ispublic"),
             number("isorg"), number("status")},
            {{{"replyid"}, true}, {{"createvyid"}}}};
}

// One row per direction of a friendship; the friendship test looks up owner and friend.
TableSpec userfriend() {
    return {"userfriend",
            {row_id(), number("vyid"), number("friendvyid"), text("friendgroup"), date_time("adddate"),
             text("remarkname"), text("remark"), number("istatus"), text("serverip", 64), text("serverport", 16),
             number("servertype")},
            {{{"vyid", "friendvyid"}, true}, {{"friendvyid"}}}};
}

// Applications are answered by applicant and user asked, and listed for either of them.
TableSpec userfriendapply() {
    return {"userfriendapply",
            {row_id(), number("vyid"), number("tovyid"), number("status"), date_time("createdate"),
             long_text("applymsg"), text("desname"), text("applyfrom"), number("answerunread"),
             long_text("answermsg"), date_time("editdate"), number("applyunread")},
            {{{"vyid", "tovyid"}}, {{"tovyid"}}}};
}

// A user may block another more than once; each block is a row.
TableSpec userfriendblacklist() {
    return {"userfriendblacklist",
            {row_id(), number("vyid"), number("tovyid"), date_time("createdate")},
            {{{"vyid", "tovyid"}}}};
}

// Applications are answered by applicant and group, and listed for the applicant or the
// group's owner.
TableSpec roomapply() {
    return {"roomapply",
            {row_id(), number("vyid"), number("roomid"), number("status"), date_time("createdate"),
             long_text("applymsg"), text("desname"), text("applyfrom"), number("answerunread"),
             long_text("answermsg"), date_time("editdate"), number("applyunread")},
            {{{"vyid", "roomid"}}, {{"roomid"}}}};
}

}  // namespace

std::vector<TableSpec> messaging_tables() {
    return {room(),        roomuser(),        roomnotice(), message(),   message_list(),
            roommessage(), roommessagelist(), messagetype(),  quickreply(), userfriend(),
            userfriendapply(), userfriendblacklist(), roomapply()};
}

}  // namespace vy
