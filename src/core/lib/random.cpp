/*
 * Draws integers, bytes, hex text and fractions from OpenSSL's generator. All of them rest on
 * fill_random, which throws when the generator fails, and random_between turns raw bits into a
 * range for random_below and random_unit.
 */
#include "core/lib/random.h"
#include "core/lib/hex.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>
#include <utility>

namespace vy {
namespace {

void fill_random(unsigned char* out, size_t n) {
    while (n > 0) {
        // RAND_bytes takes its length as an int, so longer requests are split.
        int chunk = n > size_t(INT_MAX) ? INT_MAX : int(n);
        if (RAND_bytes(out, chunk) != 1) throw std::runtime_error("the random generator failed");
        out += chunk;
        n -= size_t(chunk);
    }
}

uint64_t random_u64() {
    unsigned char b[8];
    fill_random(b, sizeof b);
    uint64_t r = 0;
    for (unsigned char c : b) r = (r << 8) | c;
    return r;
}

}  // namespace

int64_t random_between(int64_t low, int64_t high) {
    if (low > high) std::swap(low, high);
    const uint64_t span = uint64_t(high) - uint64_t(low);  // count of values minus one
    // For the full 64-bit range count would wrap to 0, and the remainders below would divide by
    // zero.
    if (span == UINT64_MAX) return int64_t(random_u64());
    const uint64_t count = span + 1;
    // Draws at or above the last whole multiple of `count` would favour small results.
    const uint64_t excess = (UINT64_MAX % count + 1) % count;
    // For a count of 10 excess is 6, so the six highest draws are rejected.
    const uint64_t limit = UINT64_MAX - excess;
    uint64_t r = random_u64();
    while (excess != 0 && r > limit) r = random_u64();
    return int64_t(uint64_t(low) + r % count);
}

std::string random_hex(size_t digits) {
    std::string bytes = random_bytes(digits);
    std::string out(digits, '0');
    for (size_t i = 0; i < digits; ++i) out[i] = hex_digit(static_cast<unsigned char>(bytes[i]), HexCase::Lower);
    return out;
}

std::string random_bytes(size_t n) {
    std::string out(n, '\0');
    if (n > 0) fill_random(reinterpret_cast<unsigned char*>(out.data()), n);
    return out;
}

int64_t random_below(int64_t n) { return n < 1 ? 0 : random_between(0, n - 1); }

// 53 bits fit a double exactly, so the result reaches 0 but never 1.
double random_unit() { return double(random_between(0, (int64_t(1) << 53) - 1)) / double(int64_t(1) << 53); }

}  // namespace vy
