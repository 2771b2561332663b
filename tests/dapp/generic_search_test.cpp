// The search box's refusals through the dispatch table, on both databases: no user, and a
// search text over its limit where the text is used.
#include "dapp/generic_search.h"

#include <gtest/gtest.h>

#include <string>

#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

class GenericSearchTest : public MessagingNodeTest {};

TEST_P(GenericSearchTest, NoUserAndOverlongTextsAreRefused) {
    for (int64_t itype : {0, 1, 2, 3, 4}) {
        EXPECT_EQ(internal("generic_srh", Value::of({{"itype", itype}, {"swhere", "x"}}))["result"], Value(-1))
            << itype;
        EXPECT_EQ(as_user(0, "generic_srh", Value::of({{"itype", itype}, {"vyid", 42}, {"swhere", "x"}}))["result"],
                  Value(-1))
            << "the token's user, not the request's";
    }
    const std::string overlong(300, 'a');
    EXPECT_EQ(as_user(42, "generic_srh", Value::of({{"itype", 2}, {"swhere", overlong}}))["result"], Value(-413));
    EXPECT_EQ(as_user(42, "generic_srh", Value::of({{"itype", 3}, {"swhere", overlong}}))["result"], Value(1))
        << "connections ignore the text";
}

INSTANTIATE_TEST_SUITE_P(Dapp, GenericSearchTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
