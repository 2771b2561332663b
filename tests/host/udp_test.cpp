#include "host/host_fixture.h"

namespace vy::test {
namespace {

TEST(HostUdp, DatagramsAndBroadcastsReachTheHandler) {
    TestHost b;
    TestHost a([&](HostOptions& o) {
        o.broadcast = "127.0.0.1";
        o.broadcast_port = b.host->udp_port();
    });
    a.host->send_udp("127.0.0.1", b.host->udp_port(), "{udp_mode=\"deviceconnect\"}");
    auto got = b.events.wait_for("on_receive_data_udp", 1);
    EXPECT_EQ(got[0].link, 0);
    EXPECT_EQ(got[0].text, "{udp_mode=\"deviceconnect\"}");
    EXPECT_EQ(got[0].host, "127.0.0.1");
    EXPECT_EQ(got[0].port, a.host->udp_port());  // answers go back to the sender's UDP port

    a.host->send_broadcast_udp("{b=1}");
    EXPECT_EQ(b.events.wait_for("on_receive_data_udp", 2)[1].text, "{b=1}");

    // Too long for one datagram: nothing is sent, nothing breaks.
    a.host->send_udp("127.0.0.1", b.host->udp_port(), std::string(70000, 'x'));
    a.host->send_udp("127.0.0.1", b.host->udp_port(), "{c=1}");
    EXPECT_EQ(b.events.wait_for("on_receive_data_udp", 3)[2].text, "{c=1}");
}

}  // namespace
}  // namespace vy::test
