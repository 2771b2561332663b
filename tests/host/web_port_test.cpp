// The web port is the node's own: a second node asking for it must fail to start.
#include <gtest/gtest.h>

#include "host/host_fixture.h"

namespace vy::test {
namespace {

TEST(HostWebPort, TakenPortRefusesASecondHost) {
    TestHost first;
    uint16_t port = first.host->web_port();
    ASSERT_GT(port, 0);
    EXPECT_ANY_THROW(TestHost second([port](HostOptions& options) { options.web_port = port; }));
}

}  // namespace
}  // namespace vy::test
