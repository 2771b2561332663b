/*
 * Checks how run_side_by_side shares out indexed tasks: over the workers of a started host, on the
 * calling thread of an idle one, nested, and with tasks that throw. The call returns once its
 * tasks are done, which is why they can capture locals by reference and the results can be read
 * without a lock afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/host_fixture.h"

namespace vy::test {
namespace {

// The threads that ran the tasks, each task taking `pause`.
std::set<std::thread::id> threads_of(HostApi& host, size_t count, std::vector<int>& runs,
                                     std::chrono::milliseconds pause) {
    std::mutex lock;
    std::set<std::thread::id> threads;
    runs.assign(count, 0);
    host.run_side_by_side(count, [&](size_t i) {
        // Sleeps before taking the lock, so the pauses overlap and other workers have time to pick
        // up tasks.
        std::this_thread::sleep_for(pause);
        std::lock_guard<std::mutex> hold(lock);
        ++runs[i];
        threads.insert(std::this_thread::get_id());
    });
    return threads;
}

TEST(SideBySide, ARunningHostSpreadsTheTasksOverItsWorkers) {
    TestHost test;
    std::vector<int> runs;
    std::set<std::thread::id> threads = threads_of(*test.host, 16, runs, std::chrono::milliseconds(20));
    EXPECT_EQ(runs, std::vector<int>(16, 1));
    EXPECT_GT(threads.size(), 1u);
}

TEST(SideBySide, AHostThatDoesNotRunRunsThemOnTheCaller) {
    Host idle;
    std::vector<int> runs;
    std::set<std::thread::id> threads = threads_of(idle, 5, runs, std::chrono::milliseconds(0));
    EXPECT_EQ(runs, std::vector<int>(5, 1));
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    // No tasks at all: the call must simply return.
    threads_of(idle, 0, runs, std::chrono::milliseconds(0));
}

// Six outer tasks on two workers each wait for four inner ones. If waiting needed a free worker
// this would hang; all 6 * 4 = 24 must run.
TEST(SideBySide, TasksOfTasksFinishWhileEveryWorkerIsBusy) {
    TestHost test([](HostOptions& options) { options.workers = 2; });
    std::atomic<int> inner{0};
    test.host->run_side_by_side(6, [&](size_t) {
        test.host->run_side_by_side(4, [&](size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++inner;
        });
    });
    EXPECT_EQ(inner.load(), 24);
}

TEST(SideBySide, EveryTaskRunsAndTheFirstFailureIsThrown) {
    TestHost test;
    std::atomic<int> ran{0};
    EXPECT_THROW(test.host->run_side_by_side(10,
                                             [&](size_t i) {
                                                 ++ran;
                                                 // Tasks 0, 3, 6 and 9 throw, yet the count below
                                                 // must still reach 10.
                                                 if (i % 3 == 0) throw std::runtime_error("task failed");
                                             }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 10);
}

}  // namespace
}  // namespace vy::test
