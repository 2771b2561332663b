/*
 * Checks password hashing and verification, using the Argon2 library as the independent judge. The
 * first tests use password_hash and password_verify alone; the later ones compare them with texts
 * made by library_encoded and version_10_encoded. The final table edits valid stored texts piece
 * by piece and requires that password_verify and the library reach the same answer on them.
 */
#include "core/lib/password.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/lib/base64.h"

namespace vy {
namespace {

TEST(Password, HashVerifiesOnlyItsOwnPassword) {
    std::string hash = password_hash("correct horse");
    EXPECT_TRUE(hash.starts_with("$argon2id$v=19$")) << hash;
    EXPECT_EQ(hash.find("correct horse"), std::string::npos);
    EXPECT_TRUE(password_verify(hash, "correct horse"));
    // One changed letter case at the end must be enough to fail, which shows that the whole
    // password counts.
    EXPECT_FALSE(password_verify(hash, "correct horsE"));
    EXPECT_FALSE(password_verify(hash, ""));
}

// The salt is kept inside the stored text, so two different texts for one password can both be
// verified without further data.
TEST(Password, SaltMakesEveryHashDifferent) {
    std::string first = password_hash("same");
    std::string second = password_hash("same");
    EXPECT_NE(first, second);
    EXPECT_TRUE(password_verify(first, "same"));
    EXPECT_TRUE(password_verify(second, "same"));
}

TEST(Password, EmptyAndBinaryPasswordsHash) {
    // The explicit length keeps the zero byte. If hashing stopped there, the three bytes would
    // equal "a" and the last check of this test would fail.
    const std::string binary("a\0b", 3);
    EXPECT_TRUE(password_verify(password_hash(""), ""));
    EXPECT_TRUE(password_verify(password_hash(binary), binary));
    EXPECT_FALSE(password_verify(password_hash(binary), "a"));
}

TEST(Password, OtherStoredFormsNeverVerify) {
    std::string hash = password_hash("pw");
    // The prefix "$argon2id$" has ten characters, so substr(10) keeps everything from "v=19$" on
    // and the new prefix changes the variant alone. All these forms must give false rather than an
    // exception, which would end the test.
    const std::string cases[] = {
        "",
        "pw",                                        // a password stored as it is
        "5f4dcc3b5aa765d61d8327deb882cf99",          // an unsalted digest
        "$argon2i$" + hash.substr(10),               // another Argon2 variant
        hash.substr(0, hash.size() - 4),             // cut short
        "$argon2id$v=19$m=abc,t=2,p=1$xx$yy",        // malformed parameters
        "$argon2id$" + std::string(4096, 'a'),       // far too long
    };
    for (const std::string& stored : cases) EXPECT_FALSE(password_verify(stored, "pw")) << stored;
}

// The node's own parameters; stored hashes carry them, so they never change.
constexpr uint32_t kNodePasses = 2, kNodeMemoryKiB = 19 * 1024, kNodeLanes = 1;

std::string library_encoded(uint32_t passes, uint32_t memory_kib, uint32_t lanes, std::string_view password,
                            std::string_view salt) {
    // argon2_encodedlen counts the terminating zero byte as well, so the buffer is longer than the
    // text put into it.
    std::string encoded(argon2_encodedlen(passes, memory_kib, lanes, uint32_t(salt.size()), 32, Argon2_id), '\0');
    int status = argon2id_hash_encoded(passes, memory_kib, lanes, password.data(), password.size(), salt.data(),
                                       salt.size(), 32, encoded.data(), encoded.size());
    EXPECT_EQ(status, ARGON2_OK) << argon2_error_message(status);
    // Going through c_str() ends the result at that zero byte; returning the buffer itself would
    // leave it in the string and break comparisons.
    return encoded.c_str();
}

bool library_verifies(const std::string& encoded, std::string_view password) {
    return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

// Argon2 texts carry Base64 without "=": a 16-byte salt gives 24 characters, of which 22 remain.
// When there is no padding, find returns npos and the whole text is kept.
std::string unpadded_base64(std::string_view bytes) {
    std::string text = base64_encode(bytes);
    return text.substr(0, text.find('='));
}

// A hash of the older version 1.0, which the library writes as "v=16".
std::string version_10_encoded(std::string_view password, std::string_view salt) {
    std::string out(32, '\0');
    // The low-level call is used because the library's encoding helper writes its current version.
    // Zeroing the structure leaves the optional secret, associated data and allocators unset, and
    // with no flag to clear the password the call does not write through the pointers cast from
    // const.
    argon2_context c{};
    c.out = reinterpret_cast<uint8_t*>(out.data());
    c.outlen = uint32_t(out.size());
    c.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
    c.pwdlen = uint32_t(password.size());
    c.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(salt.data()));
    c.saltlen = uint32_t(salt.size());
    c.t_cost = 1;
    c.m_cost = 64;
    c.lanes = c.threads = 1;
    c.version = ARGON2_VERSION_10;
    EXPECT_EQ(argon2_ctx(&c, Argon2_id), ARGON2_OK);
    // The costs written here must repeat c.m_cost, c.t_cost and c.lanes from above, because a
    // verifier recomputes the hash from this text.
    return "$argon2id$v=16$m=64,t=1,p=1$" + unpadded_base64(salt) + "$" + unpadded_base64(out);
}

TEST(Password, HashIsTheLibrarysEncodingForTheSameSalt) {
    // With a fixed salt the result is repeatable, so the complete texts can be compared. The salts
    // include Argon2's minimum of 8 bytes, and one case has zero and high bytes in both password
    // and salt.
    struct Case {
        std::string password, salt;
    } cases[] = {
        {"correct horse", "0123456789abcdef"},
        {"", "saltsalt"},
        {std::string("a\0b\xff", 4), std::string("\0\x01\x02\x03\xfe\xfd\xfc\xfb\x80", 9)},
    };
    for (const Case& c : cases) {
        std::string ours = password_hash_with_salt(c.password, c.salt);
        EXPECT_EQ(ours, library_encoded(kNodePasses, kNodeMemoryKiB, kNodeLanes, c.password, c.salt));
        EXPECT_TRUE(library_verifies(ours, c.password));
    }
    // Five bytes of salt are below that minimum, and the refusal comes as an exception rather than
    // as an unusable hash.
    EXPECT_THROW(password_hash_with_salt("pw", "short"), std::runtime_error);
}

// Every stored text is judged as the library's own check judges it, whatever its parameters.
TEST(Password, VerifyAgreesWithTheLibrary) {
    const std::string salt = "0123456789abcdef";
    const std::string small = library_encoded(1, 64, 1, "pw", salt);  // "$argon2id$v=19$m=64,t=1,p=1$..."
    const std::string old = version_10_encoded("pw", salt);
    // Changes the first occurrence only. The searched text must be present: otherwise find gives
    // npos and replace throws.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // Some edits aim at lenient parsing. 4294967360 is 2^32 + 64, so a 32-bit overflow would turn
    // it back into the correct 64. A 32-byte hash takes 43 Base64 characters, 258 bits, which
    // leaves two spare bits: a final "B" sets one of them, and an added "A" makes 33 bytes.
    struct Case {
        std::string stored;
        bool verifies;
    } cases[] = {
        {password_hash("pw"), true},
        {small, true},
        {library_encoded(3, 128, 2, "pw", salt), true},
        {library_encoded(1, 64, 1, "pw", "eight by"), true},
        {old, true},
        {replaced(old, "$v=16", ""), true},         // no version: 1.0
        {replaced(small, "$v=19", ""), false},      // read as 1.0
        {replaced(small, "v=19", "v=019"), false},  // leading zero
        {replaced(small, "m=64", "m=064"), false},
        {replaced(small, "m=64", "m=4294967360"), false},  // beyond 32 bits
        {replaced(small, "m=64", "m="), false},
        {replaced(small, "t=1", "t=0"), false},
        {replaced(small, "p=1", "p=0"), false},
        {replaced(small, ",t=1", ""), false},
        {replaced(small, "$argon2id", "$argon2ID"), false},
        {small + "=", false},  // padding
        {small + "$", false},
        {small + "A", false},                              // one byte more
        {small.substr(0, small.size() - 1) + "B", false},  // stray bits
        {small.substr(0, small.rfind('$')), false},        // no hash
        {replaced(small, unpadded_base64(salt), unpadded_base64("short")), false},
        {replaced(small, unpadded_base64(salt), ""), false},
        {small.substr(0, small.rfind('$') + 4), false},  // hash too short
        {replaced(small, unpadded_base64(salt), unpadded_base64(salt) + "=="), false},
    };
    for (const Case& c : cases) {
        // The library is asked first, so a wrong expectation in the table shows up as such and not
        // as a fault of password_verify.
        EXPECT_EQ(library_verifies(c.stored, "pw"), c.verifies) << c.stored;
        EXPECT_EQ(password_verify(c.stored, "pw"), c.verifies) << c.stored;
        // Texts that verify must also refuse a wrong password, otherwise a check that accepts
        // every well-formed text would pass.
        if (c.verifies) {
            EXPECT_FALSE(password_verify(c.stored, "pW")) << c.stored;
        }
    }
    // Kept out of the table because library_verifies passes a C string and could not see the extra
    // byte.
    EXPECT_FALSE(password_verify(small + std::string("\0", 1), "pw"));  // the library would stop at the NUL
}

}  // namespace
}  // namespace vy
