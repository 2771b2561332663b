// The worker pool and the per-link serial queues on it, driven by many posting threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "host/serial_queue.h"
#include "host/worker_pool.h"

namespace vy::test {
namespace {

constexpr auto kHang = std::chrono::seconds(30);  // only a broken pool waits this long

// Runs `post_some(i)` on `threads` threads at once.
template <class Post>
void post_from_threads(int threads, Post post_some) {
    std::vector<std::thread> posters;
    for (int i = 0; i < threads; ++i) posters.emplace_back([&post_some, i] { post_some(i); });
    for (std::thread& t : posters) t.join();
}

TEST(WorkerPool, NoTaskIsLostUnderContention) {
    struct Case {
        size_t workers;
        int posters;
        int tasks_each;
    } cases[] = {{1, 4, 5000}, {4, 8, 5000}, {16, 4, 5000}};
    for (const Case& c : cases) {
        std::atomic<int> ran{0};
        WorkerPool pool(c.workers);
        post_from_threads(c.posters, [&](int) {
            for (int n = 0; n < c.tasks_each; ++n) pool.post([&ran] { ++ran; });
        });
        pool.stop();
        EXPECT_EQ(ran.load(), c.posters * c.tasks_each) << c.workers << " workers";
    }
}

TEST(WorkerPool, StopRunsWhatIsQueuedThenJoins) {
    WorkerPool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    // Both workers block, so the next tasks wait in the queue.
    for (int i = 0; i < 2; ++i) pool.post([released, &ran] {
        released.wait();
        ++ran;
    });
    for (int i = 0; i < 100; ++i) pool.post([&ran] { ++ran; });
    std::atomic<bool> stopping{false};
    std::thread stopper([&pool, &stopping] {
        stopping = true;
        pool.stop();
    });
    // Let stop() begin while the 100 tasks still wait in the queue.
    while (!stopping) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
    stopper.join();
    EXPECT_EQ(ran.load(), 102);
    pool.stop();  // a second stop, and the destructor after it, find nothing to join
}

TEST(WorkerPool, TasksRunOffThePostingThread) {
    WorkerPool pool(3);
    std::promise<std::thread::id> ran_on;
    pool.post([&ran_on] { ran_on.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> id = ran_on.get_future();
    ASSERT_EQ(id.wait_for(kHang), std::future_status::ready);
    EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST(SerialQueue, EachLinkRunsItsTasksInOrderOneAtATime) {
    constexpr int kLinks = 8;
    constexpr int kTasks = 3000;
    struct Link {
        std::shared_ptr<SerialQueue> queue;
        std::vector<int> seen;       // written by its tasks only: a second task at once is a race
        std::atomic<bool> running{false};
        std::atomic<int> overlaps{0};
    };
    WorkerPool pool(6);
    std::vector<Link> links(kLinks);
    for (Link& link : links) link.queue = std::make_shared<SerialQueue>(pool);
    post_from_threads(kLinks, [&](int i) {
        Link& link = links[size_t(i)];
        for (int n = 0; n < kTasks; ++n)
            link.queue->post([&link, n] {
                if (link.running.exchange(true)) ++link.overlaps;
                link.seen.push_back(n);
                link.running.store(false);
            });
    });
    pool.stop();
    for (const Link& link : links) {
        EXPECT_EQ(link.overlaps.load(), 0);
        ASSERT_EQ(link.seen.size(), size_t(kTasks));
        for (int n = 0; n < kTasks; ++n) ASSERT_EQ(link.seen[size_t(n)], n);
    }
}

TEST(SerialQueue, ManyPostersToOneLinkLoseNothing) {
    WorkerPool pool(4);
    auto queue = std::make_shared<SerialQueue>(pool);
    int ran = 0;  // a plain count: the queue keeps its tasks apart
    post_from_threads(8, [&](int) {
        for (int n = 0; n < 2000; ++n) queue->post([&ran] { ++ran; });
    });
    pool.stop();
    EXPECT_EQ(ran, 8 * 2000);
}

TEST(SerialQueue, DifferentLinksRunSideBySide) {
    WorkerPool pool(2);
    auto first = std::make_shared<SerialQueue>(pool);
    auto second = std::make_shared<SerialQueue>(pool);
    std::promise<void> second_ran;
    std::future<void> second_done = second_ran.get_future();
    std::atomic<bool> first_saw_second{false};
    first->post([&] { first_saw_second = second_done.wait_for(kHang) == std::future_status::ready; });
    second->post([&] { second_ran.set_value(); });
    pool.stop();
    EXPECT_TRUE(first_saw_second.load()) << "the first link's task held up the second link";
}

}  // namespace
}  // namespace vy::test
