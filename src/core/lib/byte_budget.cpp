/*
 * Counts bytes against a shared cap with a lock-free loop, while each charge asks the budget only
 * for its growth.
 */
#include "core/lib/byte_budget.h"

namespace vy {

bool ByteBudget::take(int64_t bytes) {
    int64_t held = held_.load(std::memory_order_relaxed);
    do {
        if (held + bytes > cap_) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

bool ByteCharge::hold(int64_t total) {
    if (total <= held_) return true;
    if (!budget_->take(total - held_)) return false;
    held_ = total;
    return true;
}

void ByteCharge::release() {
    budget_->give_back(held_);
    // Zeroed so that a second release, such as the destructor's, gives back nothing.
    held_ = 0;
}

}  // namespace vy
