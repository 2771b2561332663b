// The handlers the host calls, one per event: the central side of the relay, relayed pushes
// on a front node, websocket binding, UDP discovery and file-transfer events. Handlers keep
// nothing in memory between events; what outlives one is in the host cache.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/app/gateway.h"
#include "core/lib/host_api.h"
#include "core/lib/value.h"
#include "core/lib/web.h"

namespace vy {

// A parser of file-transfer events, offered each event in the order `protocols_file` names.
class FileParser {
public:
    virtual ~FileParser() = default;
    // True when it took the event. `link_record` is {cid, msg, cmd, ver, flag, lmsg}.
    virtual bool parse(const Value& link_record, const Value& message) = 0;
};

class NodeEvents : public HostEvents {
public:
    explicit NodeEvents(App& app, std::function<int64_t()> now = unix_now);

    // Registers the parser under its `protocols_file` name; only before the host starts.
    // A listed name without a parser takes no event.
    void add_file_parser(const std::string& name, FileParser& parser);

    // The node messages "getmovedata" and "dbdictmain" are answered {result -1, status false,
    // msg "module not available"} while their modules are not part of the node.
    Value on_receive_data(int64_t link, int64_t command, int64_t version, int64_t flags,
                          std::string_view text) override;
    int64_t on_receive_data_udp(int64_t link, int64_t command, int64_t version, int64_t flags, std::string_view text,
                                const std::string& host, int64_t port) override;
    int64_t on_client_connected(int64_t link) override;
    int64_t on_client_close(int64_t link) override;
    int64_t on_file_msg(int64_t link, const std::string& event) override;
    int64_t on_timer_second(int64_t seconds) override;
    int64_t on_receive_data_websocket(int64_t link, std::string_view frame) override;
    int64_t on_close_websocket(int64_t link) override;

private:
    bool from_front_node(int64_t link);
    void register_login_link(int64_t link, const Value& username);
    void serve_relayed_request(int64_t link, Value request);
    Value run_relayed_request(Value request);
    void pass_on_relayed_push(int64_t link, const Value& push);
    Value discovery_answer(const Value& probe);
    bool probe_is_recent(const Value& websocket_name);
    // Takes the link out of the registry of the user it is bound to, if any.
    void unbind_websocket(int64_t link);

    App& app_;
    HostApi& host_;
    std::function<int64_t()> now_;
    std::map<std::string, FileParser*> file_parsers_;
};

}  // namespace vy
