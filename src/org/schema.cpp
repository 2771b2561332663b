#include "org/schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

constexpr size_t kDeptnoLength = 64;  // three digits per level of the tree
constexpr size_t kPathLength = 1024;

// The empty number stands for the organisation itself.
ColumnSpec deptno(std::string name) { return {std::move(name), ColumnType::Text, kDeptnoLength, false, "''"}; }

TableSpec orgtype() {
    return {"orgtype", {number("orgtypeid"), text("orgtypename"), number("orderid")}, {{{"orgtypeid"}, true}}};
}

// New organisations wait for review (state 1) until approved.
TableSpec orgreg() {
    return {"orgreg",
            {{"id", ColumnType::Id},
             number("orgid"),
             text("orgname"),
             text("orgshortname"),
             text("orgtitle"),
             number("orgtype"),
             number("createvyid"),
             date_time("createdate"),
             date_time("editdate"),
             text("managepass"),
             text("userpass"),
             text("homepage", kPathLength),
             text("companylogo", kPathLength),
             text("companybackground", kPathLength),
             long_text("companydesc"),
             text("companyaddress"),
             text("companyemail"),
             text("postalcode", 32),
             text("telphone", 64),
             text("province"),
             text("city"),
             text("area"),
             text("street"),
             number("orderid"),
             number("firstlogin"),
             number("firsteditpass"),
             number("ispower"),
             number("iscolumnpower"),
             number("orggroup"),
             number("examinestatus", "1"),
             number("examinevyid"),
             date_time("examinetime"),
             text("examineinstructions", kPathLength),
             number("orghot"),
             number("parentorgid")},
            {{{"orgid"}, true}, {{"createvyid"}}, {{"parentorgid", "examinestatus", "orgtype"}}}};
}

TableSpec orgdept() {
    return {"orgdept",
            {number("orgid"), deptno("deptno"), deptno("parentno"), text("deptname"), text("deptfullname"),
             real("orderid"), date_time("createdate"), date_time("editdate"), number("edittype")},
            {{{"orgid", "deptno"}, true}, {{"orgid", "parentno"}}}};
}

// A user's memberships are looked up by the user.
TableSpec orguser() {
    return {"orguser",
            {number("orgid"), number("vyid"), text("userid", 64), text("vyname"), text("userpass"),
             number("usertype", "2"), real("orderid"), text("job"), date_time("jobtime"), date_time("createdate"),
             date_time("editdate"), number("edittype"), text("serverip", 64), text("serverport", 16),
             number("servertype"), number("searchtype"), number("isencode"), number("firstlogin")},
            {{{"orgid", "vyid"}, true}, {{"vyid"}}}};
}

TableSpec orgdeptuser() {
    return {"orgdeptuser",
            {number("orgid"), number("vyid"), deptno("deptno"), number("edittype"), date_time("createdate")},
            {{{"orgid", "vyid", "deptno"}, true}, {{"vyid"}}, {{"orgid", "deptno"}}}};
}

// A user manages a department once; the user's managed departments are looked up by the user.
TableSpec orgdeptmanage() {
    return {"orgdeptmanage",
            {number("orgid"), deptno("deptno"), number("vyid"), number("managetype", "1"), number("orderid"),
             date_time("createdate"), number("edittype")},
            {{{"orgid", "deptno", "vyid"}, true}, {{"vyid"}}}};
}

// Applications to join; several may stand for one user and organisation.
TableSpec orgapply() {
    return {"orgapply",
            {{"id", ColumnType::Id}, number("vyid"), number("orgid"), deptno("deptno"), number("status"),
             date_time("createdate"), long_text("applymsg"), text("desname"), text("applyfrom"),
             long_text("answermsg"), date_time("editdate"), number("answerunread"), number("applyunread")},
            {{{"vyid", "orgid"}}, {{"orgid"}}}};
}

// A link between two organisations exists once; children are looked up by the parent.
TableSpec orgrelevance() {
    return {"orgrelevance",
            {{"id", ColumnType::Id}, number("orgid"), number("parentorgid"), number("orderid")},
            {{{"orgid", "parentorgid"}, true}, {{"parentorgid"}}}};
}

// One application per applying organisation, organisation asked and kind, whatever its state.
TableSpec orgrelevanceapply() {
    return {"orgrelevanceapply",
            {{"id", ColumnType::Id}, text("sid", 64), number("applyorgid"), number("applyvyid"), number("answerorgid"),
             number("answervyid"), number("type"), number("status"), long_text("applymsg"), date_time("applydate"),
             long_text("answermsg"), date_time("answerdate"), number("answerunread"),
             number("applyunread")},
            {{{"sid"}, true},
             {{"applyorgid", "answerorgid", "type"}, true},
             {{"answerorgid"}},
             {{"applyvyid"}},
             {{"answervyid"}}}};
}

// Department visibility, seeded by the site: no operation writes these.
TableSpec plugin_orgpurview() {
    return {"plugin_orgpurview", {{"id", ColumnType::Id}, number("orgid"), number("status")}, {{{"orgid", "status"}}}};
}

TableSpec plugin_orgpurviewext() {
    return {"plugin_orgpurviewext",
            {{"id", ColumnType::Id}, number("orgid"), number("vyid"), deptno("deptno"), number("status")},
            {{{"orgid", "vyid", "status"}}}};
}

}  // namespace

std::vector<TableSpec> org_tables() {
    return {orgtype(), orgreg(), orgdept(), orguser(), orgdeptuser(), orgdeptmanage(), orgapply(), orgrelevance(),
            orgrelevanceapply(), plugin_orgpurview(), plugin_orgpurviewext()};
}

}  // namespace vy
