/*
 * Pays a token reward for a writer's first item of a day. The entry function counts the day's
 * items, claims the day with a row in `work_reward`, and only then draws an amount and pays it.
 * The item must already be stored when it is called, because the count has to include it.
 */
#include "content/work_rewards.h"

#include <exception>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/random.h"
#include "core/lib/schema.h"
#include "ledger/chain_exchange.h"

namespace vy {

const WorkReward kLogReward{"dailylog", "dailylog", "日志奖励", "{type='dailylog',logid='%s'}"};
const WorkReward kEntryReward{"programme", "programme", "日程奖励", "{type='programme',sid='%s'}"};

namespace {

constexpr int64_t kLowestThousands = 50;
constexpr int64_t kHighestThousands = 200;
constexpr int64_t kUnitsPerThousand = 1000;

// The writer's items of the day; absent when the count cannot be read.
Value items_of_day(Database& db, const WorkReward& reward, int64_t writer, const std::string& day) {
    // BETWEEN includes both ends, so items from the first to the last second of the day count.
    DbFirst counted = db.first(std::string("SELECT COUNT(*) AS n FROM ") + reward.table +
                                   " WHERE vyid = ? AND createdate BETWEEN ? AND ?",
                               {writer, day + " 00:00:00", day + " 23:59:59"});
    return counted.ok ? Value(numint(counted.row["n"])) : Value();
}

// Records the day's reward; true only for the one call that writes the row.
bool claim_day(Database& db, const WorkReward& reward, int64_t writer, const std::string& day, const std::string& id) {
    DbResult claimed = db.exec(insert_ignore(db.dialect()) +
                                   " work_reward (vyid, kind, rewardday, itemid, createdate) VALUES (?, ?, ?, ?, ?)",
                               {writer, reward.kind, day, id, now_text()});
    return claimed.ok && claimed.count == 1;
}

std::string remark_for(const WorkReward& reward, const std::string& id) {
    std::string remark = reward.remark;
    // The remark must contain %s; without it `replace` would throw, after the day has been
    // claimed.
    remark.replace(remark.find("%s"), 2, id);
    return remark;
}

}  // namespace

void reward_first_of_day(Node& node, const WorkReward& reward, int64_t writer, const std::string& id,
                         const std::string& createdate) {
    try {
        std::string day = createdate.substr(0, 10);
        // An unreadable count is absent and so differs from 1, which means no payment in doubt.
        if (items_of_day(node.db, reward, writer, day) != Value(1)) return;
        // Claiming before paying keeps two simultaneous calls from both paying; a payment that
        // fails leaves the day claimed.
        if (!claim_day(node.db, reward, writer, day, id)) return;
        // A draw of 73 pays 73 * 1000 = 73000 units.
        int64_t units = random_between(kLowestThousands, kHighestThousands) * kUnitsPerThousand;
        ChainResult paid = gainforwork(node, writer, units, remark_for(reward, id), reward.matter);
        if (!paid.ok())
            log_warning() << reward.kind << " reward of " << writer << " for " << id
                          << " not paid: " << json_write(paid.result);
    } catch (const std::exception& e) {
        log_warning() << reward.kind << " reward of " << writer << " for " << id << " not paid: " << e.what();
    }
}

}  // namespace vy
