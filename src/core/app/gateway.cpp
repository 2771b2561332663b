#include "core/app/gateway.h"

#include <cmath>
#include <ctime>

#include "core/app/dispatch.h"
#include "core/app/relay.h"
#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/page_web.h"
#include "core/lib/request_fields.h"
#include "core/lib/upload_store.h"
#include "core/lib/web.h"

namespace vy {

namespace {

// A whole number: an integer, or a float without fraction.
bool is_whole_number(const Value& v) {
    return v.is_integer() || (v.is_float() && std::isfinite(v.as_float()) && v.as_float() == std::floor(v.as_float()));
}

// How long a map row found for an app and code serves the gateway before it is read again,
// `gateway.map_cache_seconds`: an edit of a map shows within that time. 0 reads every time.
constexpr int64_t kMapCacheSeconds = 2;

// The dapp's map row {modulename, functionname, jsonlist} for the code; absent when it has
// none. Only rows found are kept, so the cache holds at most one entry per stored row.
Value map_row(Node& node, const Value& appid, int64_t opercode) {
    const int64_t keep = node.settings.number("gateway", "map_cache_seconds", kMapCacheSeconds);
    const std::string key = dapp_map_key(request_text(appid), opercode);
    const int64_t now = std::time(nullptr);
    if (Value held = keep > 0 ? node.host.cache_get(key) : Value(); held.is_text()) {
        Parsed kept = json_read(held.as_text());
        if (kept.ok() && kept.value.is_record() && numint(kept.value["until"]) > now) return kept.value;
    }
    DbFirst row = node.db.first(
        "SELECT o.modulename, o.functionname, o.jsonlist FROM dapp_operation o JOIN dapp d ON d.appid = o.appid "
        "WHERE d.appid = ? AND o.opercode = ? LIMIT 1",
        {appid, opercode});
    if (row.row.is_absent()) return Value();
    if (keep > 0) {
        Value kept = row.row;
        kept.set("until", now + keep);
        node.host.cache_set(key, json_write(kept));
    }
    return row.row;
}

// The dapp registry names the handler of an operation: a negative code a base operation of
// the dispatch table, any other code the module function registered for the app. With no
// row (or a failing lookup) the request's own names stand.
void look_up_operation(Node& node, const Value& appid, int64_t opercode, Resolved& resolved) {
    if (opercode < 0) {
        DbFirst row = node.db.first("SELECT opername FROM operations WHERE opercode = ?", {opercode});
        if (row.row.is_present()) {
            resolved.module = "fun";
            resolved.function = row.row["opername"].as_text();
        }
        return;
    }
    Value row = map_row(node, appid, opercode);
    if (row.is_absent()) return;
    resolved.module = row["modulename"].as_text();
    resolved.function = row["functionname"].as_text();
    resolved.data.set("jsonlist", row["jsonlist"]);
}

// The operation protocol (type 3): the request's `protocol` record becomes the data, with
// the item's scope and the operation's identity written into it.
Resolved rewrite_operation_protocol(Node& node, const Value& request, Resolved resolved) {
    const Value& operation = request["operation"];
    const Value& protocol = request["protocol"];
    if (!operation.is_record() || !protocol.is_record())
        throw std::runtime_error("protocol type 3 needs the records operation and protocol");
    Value opercode = operation.get("prot_opercode", 999);
    if (!is_whole_number(opercode)) throw std::runtime_error("prot_opercode must be a whole number");
    Value data = protocol;
    data.set("constraints", request.get("constraints", ""));
    data.set("permissions", Value::of({{"modid", operation.get("prot_modid", "")},
                                       {"appid", operation.get("prot_appid", "")},
                                       {"operid", Value(opercode.as_integer())}}));
    resolved.data = std::move(data);
    look_up_operation(node, operation.get("prot_appid", ""), opercode.as_integer(), resolved);
    return resolved;
}

Value decode_request(Web& web) {
    Value data = web.post("data");
    if (data.is_absent() && web.message().is_text()) throw std::runtime_error(web.message().as_text());
    // A JSON body whose `data` member is already an object is the request as it stands.
    if (!data.is_record()) {
        if (!data.is_text()) throw std::runtime_error("the field data is missing");
        Parsed parsed = json_read(data.as_text());
        if (!parsed.ok()) throw std::runtime_error(parsed.error);
        data = std::move(parsed.value);
        if (data.is_absent()) throw std::runtime_error("the field data is null");
        if (!data.is_record()) throw std::runtime_error("the field data is not a JSON object");
    }
    if (!data.has("websocket_name")) {
        Value name = web.post("websocket_name");
        if (name.is_present()) data.set("websocket_name", name);
    }
    return data;
}

void write_json(Web& web, const Value& reply) { web.json(json_write(reply)); }

constexpr double kImageTestFactor = 1.3333333;

// The image-resize test (protocol type 4), for administrators: scales `srcpic` into
// `despic`, both web paths kept inside the web root, and writes the test reply 0; the
// request then goes on. False when the refusal is written and the request ends.
bool run_image_resize_test(App& app, Web& web, const Value& request) {
    Value tokenuser = web.needauth();
    if (tokenuser.is_absent()) return false;  // the 403 reply is written
    if (!app.node.settings.is_admin(tokenuser["vyid"])) {
        web.error403();
        return false;
    }
    std::optional<std::string> source = web_root_file(app.node.settings, request.get("srcpic", "").as_text());
    std::optional<std::string> target = web_root_file(app.node.settings, request.get("despic", "").as_text());
    if (!source || !target) throw std::runtime_error("the image paths must stay inside the web root");
    app.node.host.image_resize(*source, *target, kImageTestFactor);
    web.json("0");
    return true;
}

}  // namespace

Value error_reply(const std::string& message) {
    return Value::of({{"cmd", "error"}, {"op", "error"}, {"code", 500}, {"result", false}, {"errmsg", message}});
}

Resolved resolve_request(Node& node, const Value& request) {
    Resolved resolved{request["modulename"].as_text(), request["functionname"].as_text(), request};
    if (numresult(request["protocoltype"]).as_float() == 3.0) resolved = rewrite_operation_protocol(node, request, resolved);
    if (resolved.module.empty()) resolved.module = "fun";
    if (resolved.function.empty()) throw std::runtime_error("the request names no function");
    return resolved;
}

Value dispatch_request(App& app, Road road, Resolved resolved, const Value* tokenuser, Page* page) {
    Call call{app.node, road, resolved.module, resolved.function, std::move(resolved.data), tokenuser, nullptr, page};
    if (resolved.module == "fun") return funindex(call);
    auto module = app.modules.find(resolved.module);
    if (module == app.modules.end()) throw std::runtime_error("no dapp module named " + resolved.module);
    auto function = module->second.find(resolved.function);
    if (function == module->second.end())
        throw std::runtime_error("dapp module " + resolved.module + " has no function " + resolved.function);
    Value result = function->second(call);
    return Value::of({{"cmd", resolved.module},
                      {"op", resolved.function + "result"},
                      {"optype", resolved.function},
                      {"code", 0},
                      {"data", result}});
}

void route_page(App& app, Page& page) {
    const Settings& settings = app.node.settings;
    Web web = page_web(page, app.node);
    try {
        Value request = decode_request(web);
        if (settings.is_front_node()) {
            relay_to_central(app, web, page, std::move(request));
            return;
        }
        if (numresult(request["protocoltype"]).as_float() == 4.0 && !run_image_resize_test(app, web, request)) return;
        Resolved resolved = resolve_request(app.node, request);
        Value tokenuser;
        if (!settings.is_exempt(resolved.module + "_" + resolved.function)) {
            tokenuser = web.needauth();
            if (tokenuser.is_absent()) return;  // the 403 reply is written
        }
        write_json(web, dispatch_request(app, Road::Gateway, std::move(resolved),
                                         tokenuser.is_present() ? &tokenuser : nullptr, &page));
    } catch (const Forbidden&) {
        web.error403();
    } catch (const std::exception& e) {
        log_error() << "route: " << e.what();
        write_json(web, error_reply(e.what()));
    }
}

}  // namespace vy
