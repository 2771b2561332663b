#include "core/lib/password.h"

#include <argon2.h>
#include <sys/mman.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/lib/base64.h"
#include "core/lib/random.h"

namespace vy {

namespace {

// The baseline OWASP recommends for Argon2id: 19 MiB, two passes, one lane.
constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKiB = 19 * 1024;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Encoded hashes of our own parameters are about 100 characters; longer text is no hash of ours.
constexpr size_t kMaxEncodedLength = 512;
constexpr std::string_view kVariantTag = "$argon2id";

// A hash's working memory is mapped for it and unmapped after it, so it goes back to the
// system at once: taken from malloc, each worker thread's arena would keep the memory of its
// last hash for good. Huge pages make the mapping's first touch as cheap as reused memory.
// The library takes a null pointer as the failure.
int map_working_memory(uint8_t** memory, size_t bytes) {
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        *memory = nullptr;
        return ARGON2_MEMORY_ALLOCATION_ERROR;
    }
    ::madvise(mapped, bytes, MADV_HUGEPAGE);  // a hint: without huge pages it is only slower
    *memory = static_cast<uint8_t*>(mapped);
    return ARGON2_OK;
}

void unmap_working_memory(uint8_t* memory, size_t bytes) { ::munmap(memory, bytes); }

// The fields of an encoded hash: "$argon2id$v=V$m=M,t=T,p=P$SALT$HASH".
struct EncodedHash {
    uint32_t version = ARGON2_VERSION_NUMBER;
    uint32_t memory_kib = kMemoryKiB;
    uint32_t passes = kTimeCost;
    uint32_t lanes = kLanes;
    std::string salt;
    std::string hash;
};

std::string unpadded_base64(std::string_view bytes) {
    std::string text = base64_encode(bytes);
    text.erase(text.find_last_not_of('=') + 1);
    return text;
}

std::string encode(const EncodedHash& e) {
    return std::string(kVariantTag) + "$v=" + std::to_string(e.version) + "$m=" + std::to_string(e.memory_kib) +
           ",t=" + std::to_string(e.passes) + ",p=" + std::to_string(e.lanes) + "$" + unpadded_base64(e.salt) + "$" +
           unpadded_base64(e.hash);
}

// Reads an encoded hash the way the library's own reader does.
class EncodedReader {
public:
    explicit EncodedReader(std::string_view text) : rest_(text) {}

    bool skip(std::string_view literal) {
        if (!rest_.starts_with(literal)) return false;
        rest_.remove_prefix(literal.size());
        return true;
    }
    // A decimal number below 2^32 without leading zeros.
    std::optional<uint32_t> number() {
        size_t digits = 0;
        while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') ++digits;
        if (digits == 0 || digits > 10 || (digits > 1 && rest_[0] == '0')) return std::nullopt;
        uint64_t value = 0;
        for (char c : rest_.substr(0, digits)) value = value * 10 + uint64_t(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
        rest_.remove_prefix(digits);
        return uint32_t(value);
    }
    // Standard base64 without padding, up to the next "$" or the end.
    std::optional<std::string> bytes() {
        std::string_view field = rest_.substr(0, rest_.find('$'));
        if (field.find('=') != std::string_view::npos) return std::nullopt;
        rest_.remove_prefix(field.size());
        return base64_decode(field);
    }
    bool at_end() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The fields of `text`; no value for a malformed text. A text without its version is of
// version 1.0, as the library reads it.
std::optional<EncodedHash> decode(std::string_view text) {
    EncodedReader reader(text);
    if (!reader.skip(kVariantTag)) return std::nullopt;
    std::optional<uint32_t> version = ARGON2_VERSION_10;
    if (reader.skip("$v=")) version = reader.number();
    std::optional<uint32_t> memory, passes, lanes;
    if (!version || !reader.skip("$m=") || !(memory = reader.number()) || !reader.skip(",t=") ||
        !(passes = reader.number()) || !reader.skip(",p=") || !(lanes = reader.number()) || !reader.skip("$"))
        return std::nullopt;
    std::optional<std::string> salt = reader.bytes();
    if (!salt || !reader.skip("$")) return std::nullopt;
    std::optional<std::string> hash = reader.bytes();
    if (!hash || !reader.at_end()) return std::nullopt;
    return EncodedHash{*version, *memory, *passes, *lanes, std::move(*salt), std::move(*hash)};
}

// The library's context for hashing `password` with the parameters and salt of `e` into
// `out` (its size the hash length), working memory mapped as above.
argon2_context context_of(const EncodedHash& e, std::string_view password, std::string& out) {
    argon2_context c{};
    c.out = reinterpret_cast<uint8_t*>(out.data());
    c.outlen = uint32_t(out.size());
    c.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));  // read only: no clearing flag
    c.pwdlen = uint32_t(password.size());
    c.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(e.salt.data()));
    c.saltlen = uint32_t(e.salt.size());
    c.t_cost = e.passes;
    c.m_cost = e.memory_kib;
    c.lanes = e.lanes;
    c.threads = e.lanes;
    c.version = e.version;
    c.allocate_cbk = map_working_memory;
    c.free_cbk = unmap_working_memory;
    c.flags = ARGON2_DEFAULT_FLAGS;
    return c;
}

}  // namespace

std::string password_hash_with_salt(std::string_view password, std::string_view salt) {
    if (password.size() > ARGON2_MAX_PWD_LENGTH) throw std::runtime_error("password hashing failed: password too long");
    EncodedHash e;
    e.salt = salt;
    e.hash.assign(kHashBytes, '\0');
    argon2_context c = context_of(e, password, e.hash);
    int status = argon2_ctx(&c, Argon2_id);
    if (status != ARGON2_OK)
        throw std::runtime_error(std::string("password hashing failed: ") + argon2_error_message(status));
    return encode(e);
}

std::string password_hash(std::string_view password) {
    return password_hash_with_salt(password, random_bytes(kSaltBytes));
}

std::string stored_password_hash(std::string_view password) { return password.empty() ? "" : password_hash(password); }

bool password_verify(std::string_view hash, std::string_view password) {
    if (hash.size() > kMaxEncodedLength) return false;
    if (password.size() > ARGON2_MAX_PWD_LENGTH) return false;
    std::optional<EncodedHash> stored = decode(hash);
    if (!stored) return false;
    std::string computed(stored->hash.size(), '\0');
    argon2_context c = context_of(*stored, password, computed);
    return argon2_verify_ctx(&c, stored->hash.data(), Argon2_id) == ARGON2_OK;
}

}  // namespace vy
