// What benchmark programs measure of a process and how they spread work over threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Kilobytes resident in process `pid` (0: this process), from its status file; 0 when unknown.
inline long resident_kb(long pid = 0) {
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

// Runs `work(n, thread)` for every n in [0, count) from `threads` threads, each taking the next
// n when it is done with one; the seconds it took.
inline double side_by_side(int threads, int count, const std::function<void(int n, int thread)>& work) {
    std::atomic<int> next{0};
    auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int n; (n = next++) < count;) work(n, t);
        });
    for (auto& thread : pool) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace bench
