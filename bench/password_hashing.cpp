// Password hashes and checks per second from several threads at once, as the node's workers
// make them, and the memory this process holds afterwards.
//
//   bench_password_hashing [--threads T (8)] [--hashes N (128)]
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_users.h"
#include "core/lib/password.h"

namespace {


double own_resident_mib() { return double(bench::resident_kb()) / 1024.0; }

int run(int threads, int count) {
    std::printf("resident_fresh_mib %.1f\n", own_resident_mib());
    std::vector<std::string> hashes(static_cast<size_t>(count));
    double hashing =
        bench::side_by_side(threads, count, [&](int n, int) { hashes[size_t(n)] = vy::password_hash("pw" + std::to_string(n)); });
    std::atomic<int> wrong{0};
    double checking = bench::side_by_side(threads, count, [&](int n, int) {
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
