// Waiting for a fresh second, for tests that write a time some whole seconds back and need
// the node to see the same age a moment later.
#pragma once

#include <chrono>
#include <thread>

namespace vy::test {

// Returns just after the start of the next second (`time()` may lag the clock by a tick).
inline void await_next_second() {
    auto next = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
    std::this_thread::sleep_until(next + std::chrono::milliseconds(50));
}

}  // namespace vy::test
