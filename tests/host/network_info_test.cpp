/*
 * Checks the interface list of a host that is never started, and requires the loopback entry under
 * its Linux name.
 */
#include "host/host_fixture.h"

namespace vy::test {
namespace {

TEST(HostNet, InterfacesIncludeLoopback) {
    Host host;
    Value interfaces = host.network_info();
    ASSERT_TRUE(interfaces.is_sequence());
    ASSERT_GT(interfaces.seq_len(), 0u);
    bool loopback = false;
    // Value sequences count from 1, so seq_len() is itself the last index.
    for (size_t i = 1; i <= interfaces.seq_len(); ++i) {
        const Value& entry = interfaces[int64_t(i)];
        for (const char* key : {"name", "mac", "ipv4", "ipv6"}) EXPECT_TRUE(entry[key].is_text()) << key;
        // Six two-digit groups and five colons: 12 + 5 = 17.
        EXPECT_EQ(entry["mac"].as_text().size(), 17u);
        if (entry["name"] == Value("lo")) {
            loopback = true;
            EXPECT_EQ(entry["ipv4"], Value("127.0.0.1"));
            EXPECT_EQ(entry["mac"], Value("00:00:00:00:00:00"));
        }
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace vy::test
