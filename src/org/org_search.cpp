/*
 * Runs the organisation search and marks each organisation found for the viewer. The shared name
 * search reads the request and gives either a refusal, returned as it is, or a page of rows. Each
 * row then gets its creator's display record, the viewer's membership and a tag for its link to
 * the viewer's organisation.
 */
#include "org/org_search.h"

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"
#include "messaging/name_search.h"
#include "org/members.h"

namespace vy {

namespace {

namespace tag {
constexpr int64_t kUnrelated = 0;
constexpr int64_t kViewersOwn = -1;
constexpr int64_t kParent = 1;
constexpr int64_t kChild = 2;
}  // namespace tag

// In `orgrelevance` the column `orgid` is the child, so swapping the two arguments asks for the
// opposite relation. A failed read throws and is not taken for "no link".
bool linked(Database& db, int64_t child, int64_t parent) {
    return first_row_or_throw(db, "SELECT id FROM orgrelevance WHERE orgid = ? AND parentorgid = ? LIMIT 1",
                              {child, parent})
        .is_present();
}

// How the organisation stands to the viewer's: a child link outweighs a parent link, and
// either outweighs being the viewer's own.
int64_t relation_tag(Database& db, int64_t orgid, int64_t viewers_org) {
    // With the viewer's organisation 5 and a row for 9, a link with child 9 and parent 5 gives 2,
    // child 5 and parent 9 gives 1, and both together give 2. Without a viewer's organisation no
    // link is read.
    if (viewers_org > 0 && linked(db, orgid, viewers_org)) return tag::kChild;
    if (viewers_org > 0 && linked(db, viewers_org, orgid)) return tag::kParent;
    return orgid == viewers_org ? tag::kViewersOwn : tag::kUnrelated;
}

}  // namespace

Value org_srhorg(Call& call) {
    static constexpr NameSearch kOrganisations{"orgreg", "orgname", "orgid",
                                               "orgid, orgname, companydesc, companylogo, createvyid",
                                               kOrgSearchPageLimit};
    std::variant<Value, NameSearchPage> found = name_search_page(call, kOrganisations);
    if (const Value* refusal = std::get_if<Value>(&found)) return *refusal;
    const NameSearchPage& page = std::get<NameSearchPage>(found);
    Database& db = call.node.db;
    int64_t viewers_org = numint(call.data["orgid"]);
    SenderInfo creators(db);
    // Loads the creators of the whole page before the loop asks for them one at a time.
    creators.prefetch(page.rows, {"createvyid"});
    Value slist = Value::record();
    for (const Value& row : page.rows) {
        int64_t orgid = numint(row["orgid"]);
        int64_t creator = numint(row["createvyid"]);
        // The membership and the tag cost up to three queries a row, so a page of 8 can take 24.
        slist.push(Value::of({{"orgid", orgid},
                              {"orgname", request_text(row["orgname"])},
                              {"companydesc", request_text(row["companydesc"])},
                              {"companylogo", request_text(row["companylogo"])},
                              {"createvyid", creator},
                              {"inorg", is_org_member(db, orgid, page.viewer) ? 1 : 0},
                              {"vyidinfo", creators.of(creator)},
                              {"tag", relation_tag(db, orgid, viewers_org)}}));
    }
    return name_search_reply(std::move(slist), page);
}

}  // namespace vy
