// Catalogue lists: read-only views of the dapp registry that clients and the back office
// build their menus from. Every list gives whole rows, unchanged.
#pragma once

#include "core/lib/call.h"

namespace vy {

// {slist, total, result 1, status true}: the list categories of `permissions.modid` (only of
// `permissions.appid` when given; only shown ones unless `status` is not 0), by orderid.
Value getglisttype(Call& call);
// {dappmodule, status true}: every module template, by orderid.
Value getmodfun(Call& call);
// {dappstyle, status true}: the styles, filtered by `itype` above 0 and a non-empty `modid`.
Value getstyle(Call& call);
// {operlist, status true}: the base operations, only those whose isshow is `type` above 0.
Value getoperation(Call& call);
// {dapplist, status true}: the dapps whose itype is `type`.
Value getbasedapp(Call& call);

}  // namespace vy
