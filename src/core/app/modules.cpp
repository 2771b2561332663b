#include "core/app/modules.h"

#include "accounts/sysuser_accounts.h"
#include "accounts/sysuser_codes.h"
#include "accounts/wechat_bind_ticket.h"
#include "messaging/friends_module.h"
#include "messaging/room_applications.h"
#include "messaging/room_departments.h"
#include "messaging/room_groups.h"
#include "messaging/room_members.h"
#include "messaging/room_muting.h"
#include "messaging/room_search.h"

namespace vy {

ModuleTable shipped_modules() {
    ModuleTable modules;
    for (const char* name : {"activity", "admin", "bnnews_articles", "custom", "dailylog", "dapplist", "demand", "dynamic",
                             "friends", "homepage", "news", "news_copy", "news_copy_11", "org", "partyBuilding",
                             "partyReport", "programme", "room"})
        modules[name] = {};
    modules["admin"].merge(sysuser_account_functions());
    modules["admin"].merge(sysuser_code_functions());
    modules["admin"].merge(wechat_bind_functions());
    modules["room"].merge(room_group_functions());
    modules["room"].merge(room_member_functions());
    modules["room"].merge(room_muting_functions());
    modules["room"].merge(room_application_functions());
    modules["room"].merge(room_department_functions());
    modules["room"].merge(room_search_functions());
    modules["friends"].merge(friends_functions());
    return modules;
}

}  // namespace vy
