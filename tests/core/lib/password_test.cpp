#include "core/lib/password.h"

#include <gtest/gtest.h>

#include <string>

namespace vy {
namespace {

TEST(Password, HashVerifiesOnlyItsOwnPassword) {
    std::string hash = password_hash("correct horse");
    EXPECT_TRUE(hash.starts_with("$argon2id$v=19$")) << hash;
    EXPECT_EQ(hash.find("correct horse"), std::string::npos);
    EXPECT_TRUE(password_verify(hash, "correct horse"));
    EXPECT_FALSE(password_verify(hash, "correct horsE"));
    EXPECT_FALSE(password_verify(hash, ""));
}

TEST(Password, SaltMakesEveryHashDifferent) {
    std::string first = password_hash("same");
    std::string second = password_hash("same");
    EXPECT_NE(first, second);
    EXPECT_TRUE(password_verify(first, "same"));
    EXPECT_TRUE(password_verify(second, "same"));
}

TEST(Password, EmptyAndBinaryPasswordsHash) {
    const std::string binary("a\0b", 3);
    EXPECT_TRUE(password_verify(password_hash(""), ""));
    EXPECT_TRUE(password_verify(password_hash(binary), binary));
    EXPECT_FALSE(password_verify(password_hash(binary), "a"));
}

TEST(Password, OtherStoredFormsNeverVerify) {
    std::string hash = password_hash("pw");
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

}  // namespace
}  // namespace vy
