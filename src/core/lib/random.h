// Random values for ids, codes and names, all drawn from OpenSSL's CSPRNG.
// Each function throws std::runtime_error when the generator cannot deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vy {

// A whole number in [low, high], both included, without modulo bias.
// Bounds given the wrong way round are swapped.
int64_t random_between(int64_t low, int64_t high);

// The host's random(n): a whole number in [0, n - 1]; 0 when n is below 1.
int64_t random_below(int64_t n);

// The host's random(): a float in [0, 1) with 53 random bits.
double random_unit();

// `digits` lower-case hexadecimal digits.
std::string random_hex(size_t digits);

// `n` raw random bytes.
std::string random_bytes(size_t n);

}  // namespace vy
