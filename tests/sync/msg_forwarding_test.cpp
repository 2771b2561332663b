// Message forwarding over real loopback links: a node forwards a requester's message to
// stand-in peers, each running the same middleware, and the peers' answers come back to the
// requester as the rules say; envelopes that must not count are dropped.
#include "sync/msg_forwarding.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/fake_host.h"
#include "core/lib/tabletext.h"
#include "host/host_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// `cid` is the link as the receiving station numbers it, and it is where an answer to the
// requester is sent.
Value link_record(int64_t link) { return Value::of({{"cid", link}, {"cmd", 1}, {"ver", 0}, {"flag", 0}}); }

// The port is a Value because both forms occur: self() gives it as text, `transto` as a number.
Value server(const std::string& host, const Value& port) {
    return Value::of({{"host", host}, {"port", port}, {"role", "message_trans"}});
}

// A host on its own loopback address whose received frames all pass the middleware; what
// the filter gives goes to `protocol`, like the protocols after a middleware chain.
struct Station {
    explicit Station(const std::string& address)
        : address(address), host([address](HostOptions& options) { options.bind = address; }) {}
    // The host's handlers write the members below: stop them before those go.
    ~Station() { host.host->stop(); }

    // The port is known only once the host is running, so it is read at each call.
    Value self() const { return server(address, std::to_string(host.host->tcp_port())); }

    // `peers`: the stations of `transto`, by name.
    void start(const std::vector<std::pair<std::string, Station*>>& peers) {
        Value transto = Value::record();
        // Reads the peers' ports, so the stations named here must already be constructed, though
        // not yet started.
        for (const auto& [name, peer] : peers) transto.set(name, server(peer->address, peer->host.host->tcp_port()));
        settings.tree = default_settings();
        settings.tree.set("route_server", Value::of({{"selfhost", self()}, {"transto", transto}}));
        sync = std::make_unique<MsgSync>(*host.host, settings);
        // Set after `sync` is made, because the handler uses it for each frame.
        host.events.on_text = [this](int64_t link, std::string_view text) {
            Value frame = tabletext_read(text).value;
            FilterContext context;
            // The filter runs before the frame is counted in `seen`. A test that waits for a count
            // therefore knows that the middleware has finished with those frames and has sent what
            // they called for.
            Value given = sync->filter(link_record(link), frame, context);
            EXPECT_EQ(context.msgsync, sync.get());
            {
                // The handler and the test use these lists at the same time. The guard ends before
                // `protocol` is called, so a protocol that waits does not block the readers of
                // this station.
                std::lock_guard guard(lock);
                seen.push_back(frame);
                // Dropped envelopes are kept too, as absent values, so an index here is the
                // envelope's place in the order of arrival. Other frames, such as a requester's
                // hello, are not counted.
                if (frame["cmd"] == Value("msgsync")) given_for_envelopes.push_back(given);
            }
            if (given.is_present() && protocol) protocol(link, given);
        };
    }

    size_t seen_count(const std::string& op) {
        std::lock_guard guard(lock);
        size_t n = 0;
        for (const Value& frame : seen) n += frame["op"] == Value(op);
        return n;
    }
    std::vector<Value> seen_frames() {
        std::lock_guard guard(lock);
        return seen;
    }
    std::vector<Value> given() {
        std::lock_guard guard(lock);
        return given_for_envelopes;
    }

    std::string address;
    TestHost host;
    Settings settings;
    // Built from the host and the settings above. Being declared after them, it is destroyed
    // before them.
    std::unique_ptr<MsgSync> sync;
    std::function<void(int64_t link, const Value& message)> protocol;
    std::mutex lock;
    std::vector<Value> seen;
    std::vector<Value> given_for_envelopes;
};

// A client of the forwarding node: its link there is the requester's link record.
struct Requester {
    explicit Requester(Station& node) {
        // The two ends number the link differently: `link` is for sending from here, `at_node` is
        // the same connection as the node sees it.
        link = host.host->connect("127.0.0.1", node.host.host->tcp_port());
        EXPECT_GT(link, 0);
        host.host->send(link, tabletext_write(Value::of({{"cmd", "hello"}})));
        // Takes the node's first connection, so the requester must be made before anything else
        // connects to the node.
        at_node = node.host.events.wait_for("on_client_connected", 1)[0].link;
        EXPECT_TRUE(eventually([&] { return !node.seen_frames().empty(); }));
    }
    // What reached the requester before a marker the node sends now: the link keeps order.
    std::vector<Value> received(Station& node) {
        // A new number each time, so a marker from an earlier call cannot be taken for this one.
        const std::string marker = "marker" + std::to_string(++markers);
        node.host.host->send(at_node, tabletext_write(Value::of({{"cmd", marker}})));
        std::vector<Value> frames;
        EXPECT_TRUE(eventually([&] {
            // Each try reads the recorded calls from the start, so the list has to begin empty.
            // For the same reason the result holds all frames since the requester connected, not
            // just new ones; callers compare sizes with an earlier result.
            frames.clear();
            bool marked = false;
            for (const EventCall& call : host.events.calls("on_receive_data")) {
                Value frame = tabletext_read(call.text).value;
                if (frame["cmd"] == Value(marker)) marked = true;
                if (!frame["cmd"].as_text().starts_with("marker")) frames.push_back(frame);
            }
            return marked;
        }));
        return frames;
    }
    Value record() const { return link_record(at_node); }

    TestHost host;
    int64_t link = 0;
    int64_t at_node = 0;
    int markers = 0;
};

enum class Answer { Success, FailOne, FailTwo, Silent };

// Answers each forwarded message through the middleware, as a protocol would, once `ready`.
void answer_with(Station& peer, Answer answer, std::function<bool()> ready) {
    peer.protocol = [&peer, answer, ready](int64_t link, const Value& message) {
        // Without a syncmsgid the node could not match a reply to its message, so none is sent.
        if (answer == Answer::Silent || message["syncmsgid"].is_absent()) return;
        // Holds up the peer's handler until the condition is met; this is how the order of two
        // peers' answers is fixed.
        EXPECT_TRUE(eventually(ready));
        int64_t code = answer == Answer::Success ? 0 : answer == Answer::FailOne ? 1 : 2;
        Value reply = Value::of({{"code", code}, {"syncmsgid", message["syncmsgid"]}, {"from", peer.address}});
        // Goes through the peer's own middleware, which wraps the reply, so the node receives it
        // as an envelope with the op pushmsg_back.
        EXPECT_GT(peer.sync->send(link_record(link), reply, Value::record()), 0);
    };
}

// The forwarding node with two stand-in peers and a requester; with `in_turn`, the second
// peer answers once the node has taken the first answer.
struct Network {
    Network(Answer first, Answer second, bool in_turn = false) {
        // The protocols are set before the stations start, so no frame can arrive at a peer that
        // has none yet. The peers list the node in turn, because an envelope from an unlisted link
        // is dropped.
        answer_with(peer_one, first, [] { return true; });
        // The lambda keeps `this`, so a Network must stay where it was built.
        answer_with(peer_two, second, [this, in_turn] { return !in_turn || node.seen_count("pushmsg_back") == 1; });
        node.start({{"one", &peer_one}, {"two", &peer_two}});
        peer_one.start({{"node", &node}});
        peer_two.start({{"node", &node}});
        requester = std::make_unique<Requester>(node);
    }
    // Members go in reverse order: the requester and both peers stop before the node, which the
    // second peer's condition still reads.
    Station node{"127.0.0.1"};
    Station peer_one{"127.0.0.2"};
    Station peer_two{"127.0.0.3"};
    std::unique_ptr<Requester> requester;
};

TEST(MsgSync, AnswersReachTheRequesterAsTheyAreGathered) {
    // A success is passed on at once. A failure waits while another peer may still succeed: with
    // codes 1 and 2 in turn, the second completes the set and 2 is delivered; with 1 and silence,
    // 1 is held until the sweep.
    struct Case {
        const char* name;
        Answer first, second;
        bool in_turn;
        size_t answers;                   // how many answers come back
        std::optional<int64_t> at_once;   // the code delivered as the answers come
        std::optional<int64_t> at_sweep;  // the inner code handed over by the sweep
    } cases[] = {
        {"the first success goes at once, the second is dropped", Answer::Success, Answer::Success, false, 2, 0, {}},
        {"two failures: the second is delivered", Answer::FailOne, Answer::FailTwo, true, 2, 2, {}},
        {"a failure and a silent peer: the failure at the sweep", Answer::FailOne, Answer::Silent, false, 1, {}, 1},
        {"two silent peers: a time-out answer", Answer::Silent, Answer::Silent, false, 0, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net(c.first, c.second, c.in_turn);
        Value message = Value::of({{"cmd", "chat"}, {"op", "say"}, {"text", "hello"}});
        EXPECT_EQ(net.node.sync->broadcast(net.requester->record(), message, Value::list({"x"})), 0);
        // The answers have been through the filter by then, so what the node passes on at once is
        // already ahead of the marker that received() sends.
        ASSERT_TRUE(eventually([&] { return net.node.seen_count("pushmsg_back") == c.answers; }));
        std::vector<Value> first = net.requester->received(net.node);
        if (c.at_once) {
            ASSERT_EQ(first.size(), 1u);
            EXPECT_EQ(first[0]["code"], Value(*c.at_once));
            // The message had no id of its own, so the node must have made one.
            EXPECT_TRUE(first[0]["syncmsgid"].is_text());
        } else {
            EXPECT_TRUE(first.empty());
        }

        // The times are plain arguments: from 120 to 180 a record ages exactly 60 s without any
        // waiting.
        net.node.sync->ontimer(120);  // stamps every record
        net.node.sync->ontimer(150);  // not a sweep
        net.node.sync->ontimer(179);
        EXPECT_EQ(net.requester->received(net.node).size(), first.size()) << "no sweep before 60 s";
        net.node.sync->ontimer(180);
        std::vector<Value> after = net.requester->received(net.node);
        // received() is cumulative, so the sweep may add one frame at most, and none where an
        // answer was already delivered.
        ASSERT_EQ(after.size(), first.size() + (c.at_sweep ? 1 : 0));
        if (c.at_sweep) {
            // The sweep hands over an envelope with the answer inside data.trans_lmsg, whereas an
            // answer delivered at once arrives bare, with its code at the top.
            const Value& handed = after.back();
            EXPECT_EQ(handed["cmd"], Value("msgsync"));
            const Value& inner = handed["data"]["trans_lmsg"];
            EXPECT_EQ(inner["code"], Value(*c.at_sweep));
            if (*c.at_sweep == -1) {
                EXPECT_EQ(inner["msg"], Value("timeout"));
                // A time-out answer is made by the node, so it must carry the id of the message
                // nobody answered.
                EXPECT_EQ(inner["syncmsgid"], handed["syncmsgid"]);
            }
        }
        net.node.sync->ontimer(240);
        EXPECT_EQ(net.requester->received(net.node).size(), after.size()) << "each id handed over once";
    }
}

// An envelope as a peer station sends it.
Value envelope(const std::string& op, const std::string& id, const Value& from) {
    // `n` repeats the id inside the inner message, so the test can tell which envelope an
    // unwrapped message came from.
    Value e = Value::of({{"cmd", "msgsync"},
                         {"op", op},
                         {"data", Value::of({{"trans_cmsg", Value::record()}, {"trans_lmsg", Value::of({{"cmd", "chat"}, {"n", id}})}})},
                         {"origin_server", Value::of({{"host", "127.0.0.2"}, {"port", "1"}})},
                         {"syncmsgid", id}});
    e.set("from_server", from);
    return e;
}

TEST(MsgSync, DropsDuplicatesSelfFramesAnonymousAndUnlistedEnvelopes) {
    Network net(Answer::Silent, Answer::Silent);
    // Makes the node open its link to the first peer. The peer's envelopes go back over this link,
    // which the node knows from `transto`; on a new connection they would count as unlisted.
    ASSERT_GT(net.node.sync->push(net.requester->record(), Value::of({{"cmd", "chat"}}), "one", std::string("open"),
                                  Value::record()),
              0);
    int64_t peer_link = net.peer_one.host.events.wait_for("on_receive_data", 1)[0].link;
    Value peer = net.peer_one.self();
    const int64_t node_port = net.node.host.host->tcp_port();

    // From a client's link that no `transto` entry names: dropped, however well formed.
    net.requester->host.host->send(net.requester->link, tabletext_write(envelope("pushmsg", "unlisted", peer)));
    // Two links have no order between them, so this envelope must be in before the others are
    // sent, or given[0] might be another one.
    ASSERT_TRUE(eventually([&] { return net.node.given().size() == 1; }));

    // Seven envelopes on one link, which keeps their order; with the unlisted one that makes the
    // eight waited for below, and the indexes of the checks.
    for (const Value& frame : {envelope("pushmsg", "dup", peer), envelope("pushmsg", "dup", peer),
                               envelope("pushmsg", "self-text", server("127.0.0.1", std::to_string(node_port))),
                               envelope("pushmsg", "self-number", server("127.0.0.1", node_port)),
                               envelope("pushmsg", "anonymous", Value()), envelope("pullmsg", "pull", peer),
                               envelope("pushmsg", "last", peer)})
        net.peer_one.host.host->send(peer_link, tabletext_write(frame));
    ASSERT_TRUE(eventually([&] { return net.node.given().size() == 8; }));

    std::vector<Value> given = net.node.given();
    EXPECT_TRUE(given[0].is_absent()) << "unlisted link";
    // The envelope is taken off and its id is put into the inner message, where a protocol needs
    // it for its reply.
    EXPECT_EQ(given[1], Value::of({{"cmd", "chat"}, {"n", "dup"}, {"syncmsgid", "dup"}})) << "the inner message";
    EXPECT_TRUE(given[2].is_absent()) << "duplicate id";
    EXPECT_TRUE(given[3].is_absent()) << "self, port as text";
    EXPECT_TRUE(given[4].is_absent()) << "self, port as number";
    EXPECT_TRUE(given[5].is_absent()) << "no from_server";
    EXPECT_EQ(given[6], envelope("pullmsg", "pull", peer)) << "a pull passes unchanged";
    // The last envelope is well formed and new, so its arrival shows that the drops before it did
    // not stop the link from working.
    EXPECT_EQ(given[7]["n"], Value("last"));
}

TEST(MsgSync, BroadcastWithoutPeersSendsNothingAndAnUnreachablePeerFails) {
    Station lonely("127.0.0.1");
    lonely.start({});
    // With nobody to send to, the result is the same 0 as for a broadcast that reached its peers.
    EXPECT_EQ(lonely.sync->broadcast(link_record(1), Value::of({{"cmd", "chat"}}), Value::record()), 0);

    Station unreachable("127.0.0.1");
    unreachable.start({});
    // Written after start() because the peer it names is no Station. The middleware is expected to
    // see the change, so it must not keep a copy of the routes made at start.
    unreachable.settings.tree.set(
        "route_server", Value::of({{"selfhost", unreachable.self()},
                                   {"transto", Value::of({{"gone", server("127.0.0.1", 1)}})}}));
    EXPECT_EQ(unreachable.sync->broadcast(link_record(1), Value::of({{"cmd", "chat"}}), Value::record()),
              kMsgSyncSendFailed);
}

TEST(MsgSync, APeersLinkIsKeptUntilASendFailsThenClosedAndOpenedAnew) {
    // A fake host is used here because the test has to choose the result of a send and count the
    // connections.
    FakeHost host;
    Settings settings;
    settings.tree = default_settings();
    settings.tree.set("route_server", Value::of({{"selfhost", server("127.0.0.1", "10503")},
                                                 {"transto", Value::of({{"peer", server("peer.test", 10600)}})}}));
    MsgSync sync(host, settings);
    Value message = Value::of({{"cmd", "chat"}});
    EXPECT_GT(sync.push(link_record(1), message, "peer", std::string("a"), Value::record()), 0);
    EXPECT_GT(sync.push(link_record(1), message, "peer", std::string("b"), Value::record()), 0);
    ASSERT_EQ(host.connected().size(), 1u) << "one link for both";
    const int64_t first = host.connected()[0].link;

    host.set_send_result(0);
    // The failed push reports the error and does not reconnect by itself: the count of two
    // connections below is reached only by the push after it.
    EXPECT_EQ(sync.push(link_record(1), message, "peer", std::string("c"), Value::record()), kMsgSyncSendFailed);
    EXPECT_EQ(host.closed(), std::vector<int64_t>{first});
    host.set_send_result(1);
    EXPECT_GT(sync.push(link_record(1), message, "peer", std::string("d"), Value::record()), 0);
    ASSERT_EQ(host.connected().size(), 2u) << "connected anew";
    // The message must leave on the new link, not on the number of the closed one.
    EXPECT_EQ(host.sent().back().link, host.connected()[1].link);
}

TEST(MsgSync, FiftyIdsAnsweredInParallelAreEachDeliveredOnce) {
    Network net(Answer::Success, Answer::Success);
    constexpr int kIds = 50;
    std::vector<std::thread> senders;
    // Each thread takes its own copy of `i`, since the loop goes on while the threads run. The ids
    // are set in the messages here, so that each answer can be traced to its sender.
    for (int i = 0; i < kIds; ++i)
        senders.emplace_back([&net, i] {
            Value message = Value::of({{"cmd", "chat"}, {"syncmsgid", "id-" + std::to_string(i)}});
            EXPECT_EQ(net.node.sync->broadcast(net.requester->record(), message, Value::record()), 0);
        });
    for (std::thread& sender : senders) sender.join();
    // Two peers answer each of the 50 ids, which makes 100 answers at the node; 50 of them are
    // passed on and the second success for each id is dropped.
    ASSERT_TRUE(eventually([&] { return net.node.seen_count("pushmsg_back") == 2 * kIds; }));
    std::vector<Value> delivered = net.requester->received(net.node);
    // A multiset keeps repeated ids visible. The total of 50 together with a count of one per id
    // rules out lost, doubled and foreign answers.
    std::multiset<std::string> ids;
    for (const Value& answer : delivered) ids.insert(answer["syncmsgid"].as_text());
    EXPECT_EQ(delivered.size(), size_t(kIds));
    for (int i = 0; i < kIds; ++i) EXPECT_EQ(ids.count("id-" + std::to_string(i)), 1u) << i;
}

}  // namespace
}  // namespace vy::test
