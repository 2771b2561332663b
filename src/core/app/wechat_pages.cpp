/*
 * Wraps three WeChat operations as pages. Each page hands its work to a shared runner, which
 * builds the web object, runs the work and turns an exception into a logged error reply.
 */
#include "core/app/wechat_pages.h"

#include <exception>
#include <functional>

#include "accounts/wechat_miniprogram.h"
#include "accounts/wechat_share.h"
#include "accounts/wechat_web.h"
#include "core/app/gateway.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/page_web.h"

namespace vy {

namespace {

// Runs the page's work; a failure is logged and answered with the error reply.
void run_page(const char* name, Node& node, Page& page, const std::function<void(Web&)>& work) {
    // Built outside the try block because the catch branch answers through it too.
    Web web = page_web(page, node);
    try {
        work(web);
    } catch (const std::exception& e) {
        log_error() << name << ": " << e.what();
        web.json(json_write(error_reply(e.what())));
    }
}

}  // namespace

void wx_page(Node& node, Page& page) {
    // The login runs before redirect is called, since it supplies the argument; if it throws, no
    // redirect has been written ahead of the error reply.
    run_page("wx", node, page, [&node](Web& web) { web.redirect(wechat_web_login(node, web)); });
}

void wxxcx_page(Node& node, Page& page) {
    run_page("wxxcx", node, page, [&node](Web& web) { web.json(wxxcx_reply(node, web)); });
}

void wxshare_page(Node& node, Page& page) {
    run_page("wxshare", node, page, [&node](Web& web) {
        wxshare_page_ticket(node);
        web.json(json_write(Value::record()));
    });
}

}  // namespace vy
