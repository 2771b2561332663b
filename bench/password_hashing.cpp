// Password hashes and checks per second from several threads at once, as the node's workers
// make them, and the memory this process holds afterwards.
//
//   bench_password_hashing [--threads T (8)] [--hashes N (128)]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_users.h"
#include "core/lib/password.h"

namespace {

using Clock = std::chrono::steady_clock;

double own_resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Runs `work(n)` for n in [0, count) from `threads` threads; the seconds it took.
double side_by_side(int threads, int count, const std::function<void(int)>& work) {
    std::atomic<int> next{0};
    auto begin = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int n; (n = next++) < count;) work(n);
        });
    for (auto& t : pool) t.join();
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

int run(int threads, int count) {
    std::printf("resident_fresh_mib %.1f\n", own_resident_mib());
    std::vector<std::string> hashes(static_cast<size_t>(count));
    double hashing =
        side_by_side(threads, count, [&](int n) { hashes[size_t(n)] = vy::password_hash("pw" + std::to_string(n)); });
    std::atomic<int> wrong{0};
    double checking = side_by_side(threads, count, [&](int n) {
        if (!vy::password_verify(hashes[size_t(n)], "pw" + std::to_string(n))) ++wrong;
    });
    std::printf("threads %d, hashes %d\n", threads, count);
    std::printf("hashes_per_second %.1f\n", double(count) / hashing);
    std::printf("verifies_per_second %.1f\n", double(count) / checking);
    std::printf("failed_verifies %d\n", wrong.load());
    std::printf("resident_after_mib %.1f\n", own_resident_mib());
    return wrong.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        bench::Flags flags(argc, argv);
        return run(std::max(1, flags.number("--threads", 8)), std::max(1, flags.number("--hashes", 128)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_password_hashing: %s\n", e.what());
        return 2;
    }
}
