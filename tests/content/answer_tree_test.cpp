// The answer threads of fault-report comments: answers nest by the answer they answer, and a
// chain that leads back onto its own path, or runs too deep or too wide, is refused.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "content/community_reports.h"
#include "core/lib/json.h"
#include "support/value_printer.h"

namespace vy {
namespace {

Value answer(int64_t id) { return Value::of({{"id", id}}); }

// Answers by the answer they answer.
struct Thread {
    std::map<int64_t, std::vector<int64_t>> below;
    std::vector<Value> operator()(int64_t id) const {
        std::vector<Value> found;
        if (auto at = below.find(id); at != below.end())
            for (int64_t child : at->second) found.push_back(answer(child));
        return found;
    }
};

TEST(AnswerTree, NestsReplyAtTheTopAndChildrenBelow) {
    Thread thread{{{1, {2, 3}}, {2, {4}}}};
    int64_t left = 10;
    Value tree = answer_tree(answer(1), thread, 5, left);
    EXPECT_EQ(tree, json_read(R"({"id":1,"reply":[{"id":2,"children":[{"id":4,"children":[]}]},
                                        {"id":3,"children":[]}]})")
                        .value);
    EXPECT_EQ(left, 7);
}

TEST(AnswerTree, RefusesCyclesDeepChainsAndTooManyAnswers) {
    struct Case {
        const char* name;
        Thread thread;
        int64_t max_depth, answers;
    } cases[] = {
        {"an answer to itself", Thread{{{1, {2}}, {2, {2}}}}, 10, 10},
        {"a loop of three", Thread{{{1, {2}}, {2, {3}}, {3, {4}}, {4, {2}}}}, 10, 10},
        {"deeper than the cap", Thread{{{1, {2}}, {2, {3}}, {3, {4}}}}, 2, 10},
        {"more answers than left", Thread{{{1, {2, 3, 4}}}}, 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t left = c.answers;
        EXPECT_THROW(answer_tree(answer(1), c.thread, c.max_depth, left), std::runtime_error);
    }
    // The same answer twice on different paths is no cycle.
    Thread shared{{{1, {2, 3}}, {2, {5}}, {3, {5}}}};
    int64_t left = 10;
    EXPECT_NO_THROW(answer_tree(answer(1), shared, 10, left));
}

}  // namespace
}  // namespace vy
