// The collected articles as generic list items: the "bnnews_articles" dapp module. A crawler
// outside the node fills `bnnews_articles`; nothing here writes it.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `page` (from 0), `pagesize` (default 10, cut to `messaging.max_list_rows`), `title` and
// `subtitle` (contained; their wildcards keep their pattern meaning), `category1`, then
// `category2`, then `category3` (equal, each only under the one before it). The newest first:
// {page, pagesize, glist, total (pages), recordcount}. Each item has exactly sid, appid, cmd,
// sname, avatar, typename, caption, createdate, abstract and itype. A `pagesize` of 0 throws
// (the error reply); a negative page or size gives an empty page.
Value getdata(Call& call);

FunctionTable article_functions();

}  // namespace vy
