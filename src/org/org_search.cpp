#include "org/org_search.h"

#include <optional>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"
#include "org/members.h"

namespace vy {

namespace {

constexpr int64_t kNewest = 0;
constexpr int64_t kSearchByText = 1;

namespace tag {
constexpr int64_t kUnrelated = 0;
constexpr int64_t kViewersOwn = -1;
constexpr int64_t kParent = 1;
constexpr int64_t kChild = 2;
}  // namespace tag

bool linked(Database& db, int64_t child, int64_t parent) {
    return first_row_or_throw(db, "SELECT id FROM orgrelevance WHERE orgid = ? AND parentorgid = ? LIMIT 1",
                              {child, parent})
        .is_present();
}

// How the organisation stands to the viewer's: a child link outweighs a parent link, and
// either outweighs being the viewer's own.
int64_t relation_tag(Database& db, int64_t orgid, int64_t viewers_org) {
    if (viewers_org > 0 && linked(db, orgid, viewers_org)) return tag::kChild;
    if (viewers_org > 0 && linked(db, viewers_org, orgid)) return tag::kParent;
    return orgid == viewers_org ? tag::kViewersOwn : tag::kUnrelated;
}

}  // namespace

Value org_srhorg(Call& call) {
    Database& db = call.node.db;
    const Value& data = call.data;
    int64_t itype = numint(data["itype"]);
    std::string swhere = request_text(data["swhere"]);
    if (itype == kSearchByText && swhere.empty()) return Value::of({{"result", -1}, {"status", false}});
    if (exceeds(swhere, search_text_limit(call.node.settings))) return text_too_long();
    int64_t viewer = numint(acting_user(call, "vyid"));
    int64_t viewers_org = numint(data["orgid"]);
    int64_t pagelimit = bounded_page_size(call.node.settings, numint(data.get("pagelimit", kOrgSearchPageLimit)));
    bool searching = itype != kNewest;

    std::string where;
    std::vector<Value> params;
    int64_t totalrecord = 0;
    if (searching) {
        where = " WHERE orgname LIKE ? ESCAPE '!' OR orgid = ?";
        params = {contains_pattern(swhere), numresult(swhere)};
        totalrecord = numint(db.rowsa("SELECT COUNT(*) AS n FROM orgreg" + where, params).front()["n"]);
    }
    std::vector<Value> rows;
    if (std::optional<int64_t> offset = page_offset(numint(data["page"]), pagelimit)) {
        params.push_back(pagelimit);
        params.push_back(*offset);
        rows = db.rowsa("SELECT orgid, orgname, companydesc, companylogo, createvyid FROM orgreg" + where +
                            " ORDER BY createdate DESC, orgid DESC LIMIT ? OFFSET ?",
                        params);
    }
    SenderInfo creators(db);
    creators.prefetch(rows, {"createvyid"});
    Value found = Value::record();
    for (const Value& row : rows) {
        int64_t orgid = numint(row["orgid"]);
        int64_t creator = numint(row["createvyid"]);
        found.push(Value::of({{"orgid", orgid},
                              {"orgname", request_text(row["orgname"])},
                              {"companydesc", request_text(row["companydesc"])},
                              {"companylogo", request_text(row["companylogo"])},
                              {"createvyid", creator},
                              {"inorg", is_org_member(db, orgid, viewer) ? 1 : 0},
                              {"vyidinfo", creators.of(creator)},
                              {"tag", relation_tag(db, orgid, viewers_org)}}));
    }
    return Value::of({{"slist", found},
                      {"totalrecord", totalrecord},
                      {"totalpage", searching && pagelimit > 0 ? totalrecord / pagelimit : 0},
                      {"status", true},
                      {"result", 0}});
}

}  // namespace vy
