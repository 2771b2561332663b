#include "core/app/modules.h"

namespace vy {

ModuleTable shipped_modules() {
    ModuleTable modules;
    for (const char* name : {"activity", "admin", "bnnews_articles", "custom", "dailylog", "dapplist", "demand", "dynamic",
                             "friends", "homepage", "news", "news_copy", "news_copy_11", "org", "partyBuilding",
                             "partyReport", "programme", "room"})
        modules[name] = {};
    return modules;
}

}  // namespace vy
