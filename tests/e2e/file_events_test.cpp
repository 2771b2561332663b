// File-transfer events of a running node: a peer offers a file on the node's TCP port, and
// the event reaches only the links bound to administrators.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "core/lib/json.h"
#include "core/lib/token.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "host/host_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr const char* kKey = "file-events-key";
// Has to stay in step with the literal in the `admins` list below; it is the only thing that sets
// the two bound links apart.
constexpr int64_t kAdmin = 9001;

std::string bearer_of(int64_t vyid) {
    Value user = Value::of({{"vyid", vyid}});
    return "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
}

TEST(FileEvents, AnOfferReachesOnlyAdministratorsLinksWithARelativePath) {
    NodeProcess node(VYNODE_BINARY, std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
                                        "\"\nurl = \"localhost\"\nadmins = [9001]\n\n[database]\ntype = \"sqlite3\"\n"
                                        "[database.conn]\npath = \"vydb.sqlite3\"\n");
    Link admin = bind_link(node.web_port(), bearer_of(kAdmin), "desk");
    Link user = bind_link(node.web_port(), bearer_of(1001), "phone");
    // The opening frame is taken off here, so that any later frame on this link could only be a
    // leaked event.
    WsClient unbound(node.web_port());
    ASSERT_TRUE(unbound.read()) << "the link-opened frame";

    TestHost peer;
    std::string source = peer.folder + "/photo.bin";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // peer offers the file.
    std::ofstream(source, std::ios::binary) << "picture bytes";
    ASSERT_EQ(peer.host->send_file("127.0.0.1", node.tcp_port(), source), 0);

    // The administrator's link is read first: once the event has arrived there, silence on the
    // other two links means something.
    std::optional<std::string> event = admin.ws->read();
    ASSERT_TRUE(event) << node.output();
    Value frame = read_json(*event);
    EXPECT_EQ(frame["op"], Value("getfileinfo"));
    EXPECT_EQ(frame["fitem"]["filename"], Value("photo.bin"));
    EXPECT_EQ(frame["fitem"]["path"], Value("incoming/photo.bin"));
    // Searches the raw frame and not one field, so the node's folder would be noticed wherever it
    // appeared.
    EXPECT_EQ(event->find(node.workdir()), std::string::npos) << "no absolute path";
    EXPECT_FALSE(user.ws->read(std::chrono::milliseconds(500))) << "a plain user's link";
    EXPECT_FALSE(unbound.read(std::chrono::milliseconds(500))) << "a link that showed no token";
}

}  // namespace
}  // namespace vy::test
