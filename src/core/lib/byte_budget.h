// A cap on the bytes that many holders keep at once (request bodies being read, relayed
// bodies being put together), so that hostile senders together cannot hold more than it.
#pragma once

#include <atomic>
#include <cstdint>

namespace vy {

class ByteBudget {
public:
    explicit ByteBudget(int64_t cap) : cap_(cap) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Takes `bytes`; false, taking nothing, when that would pass the cap.
    bool take(int64_t bytes);
    void give_back(int64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }
    int64_t held() const { return held_.load(std::memory_order_relaxed); }
    int64_t cap() const { return cap_; }

private:
    const int64_t cap_;
    std::atomic<int64_t> held_{0};
};

// One holder's share of a budget, given back when it goes.
class ByteCharge {
public:
    explicit ByteCharge(ByteBudget& budget) : budget_(&budget) {}
    ~ByteCharge() { release(); }
    ByteCharge(const ByteCharge&) = delete;
    ByteCharge& operator=(const ByteCharge&) = delete;

    // Makes the share at least `total` bytes; false, changing nothing, when the budget has no
    // room for the difference.
    bool hold(int64_t total);
    void release();
    int64_t held() const { return held_; }

private:
    ByteBudget* budget_;
    int64_t held_ = 0;
};

}  // namespace vy
