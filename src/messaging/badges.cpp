#include "messaging/badges.h"

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

constexpr int64_t kAll = 0;

// Where one kind of application lives: the applications table, how it names what is applied
// for, and the table whose `createvyid` answers.
struct ApplicationKind {
    int64_t type;
    const char* applications;
    const char* target_column;
    const char* answerer_table;
};

constexpr ApplicationKind kFriends{1, "userfriendapply", "tovyid", nullptr};
constexpr ApplicationKind kGroups{2, "roomapply", "roomid", "room"};
constexpr ApplicationKind kOrganisations{3, "orgapply", "orgid", "orgreg"};
constexpr ApplicationKind kKinds[] = {kFriends, kGroups, kOrganisations};

// The applications the user answers: addressed to him, or for what he created.
std::string answered_by_user(const ApplicationKind& kind) {
    if (!kind.answerer_table) return std::string(kind.target_column) + " = ?";
    return std::string(kind.target_column) + " IN (SELECT " + kind.target_column + " FROM " + kind.answerer_table +
           " WHERE createvyid = ?)";
}

// The user's unseen flags of one kind, as a scalar subquery binding the user twice.
std::string flag_sum(const ApplicationKind& kind) {
    return std::string("(SELECT COALESCE(SUM(answerunread), 0) FROM ") + kind.applications + " WHERE " +
           answered_by_user(kind) + ") + (SELECT COALESCE(SUM(applyunread), 0) FROM " + kind.applications +
           " WHERE vyid = ?)";
}

std::vector<Statement> flag_clearing(const ApplicationKind& kind, int64_t user) {
    return {{std::string("UPDATE ") + kind.applications + " SET answerunread = 0 WHERE " + answered_by_user(kind) +
                 " AND answerunread <> 0",
             {user}},
            {std::string("UPDATE ") + kind.applications + " SET applyunread = 0 WHERE vyid = ? AND applyunread <> 0",
             {user}}};
}

}  // namespace

Value msg_getapplyunreads(Call& call) {
    int64_t user = numint(acting_user(call, "vyid"));
    if (user == 0) return reslut_reply(false, -1);
    Value sums = first_row_or_throw(call.node.db,
                                    "SELECT " + flag_sum(kFriends) + " AS ifriend, " + flag_sum(kGroups) + " AS iroom, " +
                                        flag_sum(kOrganisations) + " AS iorg",
                                    {user, user, user, user, user, user});
    int64_t ifriend = numint(sums["ifriend"]);
    int64_t iroom = numint(sums["iroom"]);
    int64_t iorg = numint(sums["iorg"]);
    Value reply = reslut_reply(true, 1);
    reply.set("icount", ifriend + iroom + iorg);
    reply.set("ifriend", ifriend);
    reply.set("iroom", iroom);
    reply.set("iorg", iorg);
    return reply;
}

Value msg_clearapplyunreads(Call& call) {
    int64_t user = numint(acting_user(call, "vyid"));
    if (user == 0) return reslut_reply(false, -1);
    int64_t type = numint(call.data["type"]);
    std::vector<Statement> clearing;
    for (const ApplicationKind& kind : kKinds) {
        if (type != kAll && type != kind.type) continue;
        std::vector<Statement> own = flag_clearing(kind, user);
        clearing.insert(clearing.end(), own.begin(), own.end());
    }
    if (clearing.empty()) return reslut_reply(true, 0);
    return call.node.db.transaction(clearing).committed ? reslut_reply(true, 0) : reslut_reply(false, -1);
}

}  // namespace vy
