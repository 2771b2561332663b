// A node's administrator asks another node for a file through the action page: a stand-in
// peer serves the download request over the host's file transfer on the asking link, and
// the asking node closes every link it opened once the file came or the wait ran out.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "core/lib/token.h"
#include "e2e/chat_users.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "host/host_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// node_settings builds this key into the node's configuration, so bearer_of signs what the node
// accepts.
constexpr const char* kKey = "file-download-key";
// The number is repeated as a literal in the `admins` list of node_settings; both have to change
// together.
constexpr int64_t kAdmin = 9001;
// Relative to the peer's own folder. The handler compares the requested path with this exact text,
// and the file later arrives under its last part alone, report.bin.
constexpr const char* kServedPath = "html/report.bin";

std::string bearer_of(int64_t vyid) {
    Value user = Value::of({{"vyid", vyid}});
    return "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
}

// `down_idle_seconds` is kept at 2 so that the test of refused paths, which waits for idle links
// to be closed, ends soon.
std::string node_settings() {
    return std::string("[server]\nbind = \"127.0.0.1\"\nweb_port = 0\nport = 0\nudp_port = 0\nworkers = 8\n"
                       "io_threads = 2\ndown_idle_seconds = 2\n\n[auth]\ntype = \"jwt\"\nkey = \"") +
           kKey + "\"\nurl = \"localhost\"\nadmins = [9001]\n\n[database]\ntype = \"sqlite3\"\n"
                  "[database.conn]\npath = \"vydb.sqlite3\"\n";
}

// A peer that answers a download request of kServedPath with the file on the same link, and
// any other path with a refusal.
struct StandInPeer {
    StandInPeer() {
        std::filesystem::create_directories(peer.folder + "/html");
        std::ofstream(peer.folder + "/" + kServedPath, std::ios::binary) << "report bytes";
        // The handler captures `this`, so the object has to stay where it was built for as long as
        // the host can deliver text.
        peer.events.on_text = [this](int64_t link, std::string_view text) {
            Value request = tabletext_read(text).value;
            if (request["op"] != Value("download")) return;
            if (request["path"] == Value(kServedPath)) {
                // The file goes back over the link that carried the request, so the peer opens no
                // connection of its own.
                peer.host->send_file_on_link(link, peer.folder + "/" + kServedPath);
            } else {
                // After a refusal the peer leaves the link open. A close seen later in the test
                // therefore comes from the asking node.
                Value answer = Value::of({{"code", -1}, {"msg", "file not available"}});
                peer.host->send(link, tabletext_write(Value::of({{"cmd", "file"}, {"op", "download_result"}, {"msg", answer}})));
            }
        };
    }
    TestHost peer;
};

// The form is sent as given, so callers have to pass values that need no url-encoding. Each call
// signs a new administrator's token.
Value down(const NodeProcess& node, const std::string& form) {
    HttpReply reply = http_post(node.web_port(), "/index?a=down", "application/x-www-form-urlencoded", form,
                                {{"Authorization", bearer_of(kAdmin)}});
    return json_read(reply.body).value;
}

// A file that cannot be opened yields an empty string, so a comparison fails normally where the
// file never came.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(NodeFileRequest, TheFileComesToTheAskingNodeAndItsLinkIsThenClosed) {
    StandInPeer stand_in;
    NodeProcess node(VYNODE_BINARY, node_settings());
    // Bound before the file is asked for, because the offer is pushed to the administrator's link
    // and not returned by the request.
    Link admin = bind_link(node.web_port(), bearer_of(kAdmin), "desk");
    const std::string peer_port = std::to_string(stand_in.peer.host->tcp_port());

    // Code 0 means that the peer was reached and asked; whether it has the file is not known yet,
    // as the refused paths below also get 0.
    Value asked = down(node, std::string("filename=") + kServedPath + "&server=127.0.0.1&port=" + peer_port);
    EXPECT_EQ(asked, Value::of({{"code", 0}, {"msg", "success"}})) << node.output();

    Value offer = admin.next();
    ASSERT_EQ(offer["op"], Value("getfileinfo")) << node.output();
    EXPECT_EQ(offer["fitem"]["filename"], Value("report.bin"));
    // The offer's `cid` tells the node which transfer is being accepted.
    HttpReply accepted = http_post(node.web_port(), "/index?a=recvfile", "application/x-www-form-urlencoded",
                                   "cid=" + std::to_string(offer["cid"].as_integer()),
                                   {{"Authorization", bearer_of(kAdmin)}});
    EXPECT_EQ(json_read(accepted.body).value["result"], Value(0));

    // Waiting for the close also orders the next check: the asking node closes the link once the
    // file has come, so the file can then be read in full.
    std::vector<EventCall> closed = stand_in.peer.events.wait_for("on_client_close", 1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(read_file(node.workdir() + "/incoming/report.bin"), "report bytes");
}

TEST(NodeFileRequest, RefusedPathsLeaveNoLinkOpenAfterTheIdleTime) {
    StandInPeer stand_in;
    NodeProcess node(VYNODE_BINARY, node_settings());
    const std::string peer_port = std::to_string(stand_in.peer.host->tcp_port());
    constexpr size_t kDowns = 20;
    // The names run from secret0.txt to secret19.txt. None equals kServedPath, so each request
    // gets the refusal and leaves a link to be closed.
    for (size_t i = 0; i < kDowns; ++i) {
        Value asked = down(node, "filename=secret" + std::to_string(i) + ".txt&server=127.0.0.1&port=" + peer_port);
        EXPECT_EQ(asked["code"], Value(0)) << node.output();
    }
    // First all 20 connections are awaited, then 20 closings, so the count shows that each opened
    // link was closed again.
    stand_in.peer.events.wait_for("on_client_connected", kDowns);
    EXPECT_EQ(stand_in.peer.events.wait_for("on_client_close", kDowns).size(), kDowns) << node.output();
}

TEST(NodeFileRequest, AClosedPortCannotBeAsked) {
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails at
    // once and the request itself carries the error.
    NodeProcess node(VYNODE_BINARY, node_settings());
    EXPECT_EQ(down(node, "filename=a.txt&server=127.0.0.1&port=1"),
              Value::of({{"code", 3}, {"msg", "cann't connect to server"}}));
}

}  // namespace
}  // namespace vy::test
