// The token reward for the first work log and the first schedule entry a writer keeps on a
// day: 50 to 200 thousand units from the fund, paid once per writer, kind and day.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/call.h"

namespace vy {

// What is rewarded: the item table counted, the kind a reward row records, the payment's
// matter and its remark with %s for the item id.
struct WorkReward {
    const char* table;
    const char* kind;
    const char* matter;
    const char* remark;
};

extern const WorkReward kLogReward;
extern const WorkReward kEntryReward;

// Pays the writer when the item just written (its `createdate` given) is the writer's only
// one of that day and no reward of that kind and day was recorded before. A payment that
// fails is printed on the console and changes nothing else; this never throws.
void reward_first_of_day(Node& node, const WorkReward& reward, int64_t writer, const std::string& id,
                         const std::string& createdate);

}  // namespace vy
