#include <exception>
#include <string>

#include "core/app/pages.h"
#include "core/lib/htmlesc.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/page_web.h"
#include "core/lib/tabletext.h"
#include "core/lib/web.h"

namespace vy {

namespace {

void write_record_notation(Web& web, const Value& value) { web.html(htmlEsc(tabletext_write(value))); }

// Runs the page's answer; an error is written as {false, error} in record notation.
template <class Answer>
void guarded(Web& web, const char* page_name, Answer answer) {
    try {
        answer();
    } catch (const std::exception& e) {
        log_error() << page_name << ": " << e.what();
        write_record_notation(web, Value::list({Value(false), Value(e.what())}));
    }
}

// The account by phone or number; with `p` the stored password hash as well. The rows only
// prove that the lookup runs.
void look_up_user(Node& node, Web& web) {
    Value user = web.get("u");
    std::string columns = web.get("p").is_present() ? "vyid, sphone, svyname, svypassword" : "vyid, sphone, svyname";
    node.db.rowsa("SELECT " + columns + " FROM userreg WHERE sphone = ? OR vyid = ?", {user, user});
}

}  // namespace

void dbtest_page(Node& node, Page& page) {
    Web web = page_web(page, node);
    guarded(web, "dbtest", [&] {
        std::string action = web.get("a").as_text();
        if (action == "dbcreate") {
            web.json(json_write(Value::of({{"host", "localhost"}, {"port", 10503}, {"web_port", 10504}})));
        } else if (action == "dbsql") {
            node.db.rowsa("SELECT * FROM orgdeptuser");
        } else if (action == "getUserFromDB") {
            look_up_user(node, web);
        } else {
            web.html("error!!");
        }
    });
}

void nettest_page(Node& node, Page& page) {
    Web web = page_web(page, node);
    guarded(web, "nettest", [&] {
        if (web.get("a").as_text() == "test") {
            write_record_notation(web, node.host.wait(Value::record()));
        } else {
            web.html("error!!");
        }
    });
}

}  // namespace vy
