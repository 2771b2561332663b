// The node's pages besides the JSON gateway: the action page `index`, which runs one small
// action named by the query key `a`, and the diagnostic pages `dbtest` and `nettest`.
#pragma once

#include "core/lib/call.h"
#include "core/lib/page.h"

namespace vy {

// Runs the action `a`. Actions that act on files, links, the cache or the process are for
// administrators only (a bearer token whose user is listed in `auth.admins`); anything else
// refused gets the web toolkit's 403 reply. An action that raises is answered with the error
// reply; an unknown action, or none, is redirected to "/homepage.html#/".
void index_page(Node& node, Page& page);

// `a`: "dbcreate" (the default addresses as JSON), "dbsql" and "getUserFromDB" (run their
// query and write nothing); any other value the HTML text "error!!", and an error the HTML
// text of {false, error} in record notation.
void dbtest_page(Node& node, Page& page);

// `a`: "test" writes what the host's `wait` gives for an empty record, in record notation,
// as HTML; otherwise as dbtest_page.
void nettest_page(Node& node, Page& page);

// The older news dapps' action pages (`news/index`, `news_copy/index` under the extension
// root): the actions "route", "getnewslist", "addnewnews", "getnewstype", "addreview" and
// "getreview" belong to a news protocol this node does not run, so each answers the error
// reply; any other action the error reply "unsupport action".
void legacy_news_page(Node& node, Page& page);

}  // namespace vy
