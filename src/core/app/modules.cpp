/*
 * Builds the table that turns a module name and a function name into a handler. shipped_modules
 * starts with an empty table per module and merges into it the function tables that the feature
 * folders supply; dispatch_request later looks up the module first and the function second. The
 * admin module gets one more entry, admin_parse, which hands run_node_message a reduced copy of
 * the admin table. Nothing here runs a handler while the tables are built.
 */
#include "core/app/modules.h"

#include "accounts/account_removal.h"
#include "accounts/admin_utilities.h"
#include "accounts/credentials.h"
#include "accounts/devices_labels.h"
#include "accounts/scan_login.h"
#include "accounts/sysuser_accounts.h"
#include "accounts/sysuser_codes.h"
#include "accounts/user_card.h"
#include "accounts/user_records.h"
#include "accounts/wechat_bind_ticket.h"
#include "content/activities.h"
#include "content/activity_signup.h"
#include "content/articles.h"
#include "content/community_reports.h"
#include "content/custom_forms.h"
#include "content/demand.h"
#include "content/moments.h"
#include "content/news.h"
#include "content/party_settlement.h"
#include "content/party_tasks.h"
#include "content/review.h"
#include "content/schedules.h"
#include "content/work_logs.h"
#include "dapp/dapp_lists.h"
#include "dapp/dapp_square.h"
#include "dapp/maintenance.h"
#include "dapp/registry.h"
#include "messaging/friends_module.h"
#include "messaging/room_applications.h"
#include "messaging/room_departments.h"
#include "messaging/room_groups.h"
#include "messaging/room_members.h"
#include "messaging/room_muting.h"
#include "messaging/room_search.h"
#include "org/applications.h"
#include "org/departments.h"
#include "org/directory.h"
#include "org/homepage_content.h"
#include "org/homepage_pages.h"
#include "org/links.h"
#include "org/organisation_members.h"
#include "org/registry.h"

namespace vy {

namespace {

// A node message of the admin module runs any of its functions but this pair.
Value admin_parse(Call& call) {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // safe when several threads arrive together. It comes from a fresh shipped_modules(), not from
    // the ModuleTable the node was started with, so a change made to that one does not show here.
    static const FunctionTable table = [] {
        FunctionTable admin = shipped_modules().at("admin");
        // The erasures touch only this copy. The admin module itself keeps "parse", while a node
        // message cannot name it and so enter admin_parse again.
        admin.erase("parse");
        admin.erase("funindex_result");
        return admin;
    }();
    return run_node_message(call, "sysuser", table);
}

}  // namespace

ModuleTable shipped_modules() {
    ModuleTable modules;
    // A name listed here is found by dispatch_request even while its table is empty, so a call
    // reports the missing function, not a missing module. The name "fun" has no place here:
    // dispatch_request sends it to funindex before it looks at this table.
    for (const char* name : {"activity", "admin", "bnnews_articles", "custom", "dailylog", "dapplist", "demand", "dynamic",
                             "friends", "homepage", "news", "news_copy", "news_copy_11", "org", "partyBuilding",
                             "partyReport", "programme", "room"})
        modules[name] = {};
    modules["admin"].merge(sysuser_account_functions());
    modules["admin"].merge(sysuser_code_functions());
    modules["admin"].merge(user_record_functions());
    modules["admin"].merge(credential_functions());
    modules["admin"].merge(device_label_functions());
    modules["admin"].merge(account_removal_functions());
    modules["admin"].merge(scan_login_functions());
    modules["admin"].merge(user_card_functions());
    modules["admin"].merge(admin_utility_functions());
    modules["admin"].merge(wechat_bind_functions());
    // shipped_modules only stores the pointer, so admin_parse can call shipped_modules without
    // endless recursion.
    modules["admin"].emplace("parse", admin_parse);
    modules["room"].merge(room_group_functions());
    modules["room"].merge(room_member_functions());
    modules["room"].merge(room_muting_functions());
    modules["room"].merge(room_application_functions());
    modules["room"].merge(room_department_functions());
    modules["room"].merge(room_search_functions());
    modules["friends"].merge(friends_functions());
    modules["org"].merge(org_members_functions());
    modules["org"].merge(org_department_functions());
    modules["org"].merge(org_application_functions());
    modules["org"].merge(org_link_functions());
    modules["org"].merge(org_registry_functions());
    modules["org"].merge(org_directory_functions());
    modules["homepage"].merge(homepage_page_functions());
    modules["homepage"].merge(homepage_content_functions());
    modules["news"].merge(news_functions());
    modules["news_copy"].merge(news_copy_functions());
    // The same functions serve a second module name. They are requested anew, since a standard
    // map's merge moves entries out of its source.
    modules["news_copy_11"].merge(news_copy_functions());
    modules["dapplist"].merge(dapp_maintenance_functions());
    modules["dapplist"].merge(dapp_registry_functions());
    modules["partyBuilding"].merge(party_task_functions());
    modules["partyBuilding"].merge(party_settlement_functions());
    modules["partyBuilding"].merge(party_review_functions());
    modules["partyReport"].merge(community_report_functions());
    modules["activity"].merge(activity_functions());
    modules["activity"].merge(activity_signup_functions());
    modules["activity"].merge(activity_review_functions());
    // Adds to the "dapplist" table begun above with maintenance and registry. With a standard
    // map's merge, a function name already present keeps its earlier handler, so the order of
    // these lines decides a clash.
    modules["dapplist"].merge(dapp_list_functions());
    modules["dapplist"].merge(dapp_square_functions());
    modules["dynamic"].merge(moment_functions());
    modules["demand"].merge(demand_functions());
    modules["demand"].merge(demand_review_functions());
    modules["bnnews_articles"].merge(article_functions());
    modules["custom"].merge(custom_form_functions());
    modules["dailylog"].merge(work_log_functions());
    modules["programme"].merge(schedule_functions());
    return modules;
}

}  // namespace vy
