// The organisations' public face, functions of the "org" dapp module: the directory of
// approved organisations by type, filtered by region or hot city, and the type and hot-city
// lists that feed its filters. `org_directory_functions` also lists the home menus, the
// service desk and the organisation search.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// Fields `orgid` (the directory's parent, 0 the top level), `orgunion` (an organisation whose
// type and location replace the filters, 0 none), `orgtype` (0 every type), `province`,
// `city`, `area`, `street` (each level counts only below a given one) and `hotcity` (a hot
// city's name, standing for its province and city). Only approved organisations under that
// parent show: first those marked hot, as {title "热门组织", type 0, orglist}, then one group
// {title, type, orglist} per organisation type in the types' order; an empty group is left
// out. {orgunion (the groups), orgid, orgunioninfo ({orgtype, province, city, area, street,
// hotcity} of `orgunion`; empty for none; absent when it has no row)}. A failed read throws.
Value sys_org_getorgunion(Call& call);

// {typelist}: every organisation type {orgtypeid, orgtypename, orderid} in order.
Value sys_org_getorgtype(Call& call);

// {citylist, total, result 0, status true}: every hot city {name, s_province, s_city, iorder}
// in order.
Value sys_org_gethotcity(Call& call);

FunctionTable org_directory_functions();

}  // namespace vy
