// Real-money orders on both databases: recorded, confirmed by notifications that the tests
// sign with keys they make, credited once, and refused for every notification that does not
// verify.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/lib/base64.h"
#include "core/lib/digest.h"
#include "ledger/ledger_fixture.h"
#include "ledger/payment_signatures.h"

namespace vy::test {
namespace {

// Places orders for money as one user, confirms them with notifications signed on the spot, and
// checks the order row, the payer's points and the vouchers. SetUp stores the verifying keys under
// the "payment" setting, so a notice made with the matching key can pass. A test calls order()
// first, then confirm() with a notice for that out_trade_no and pay_type, and reads the outcome
// through order_status(), balance() or the tables. Each test runs once per database label, and the
// inherited TearDown checks the books after a test without failures.
constexpr int64_t kPayer = 3101;
constexpr const char* kMerchantKey = "merchant-key-for-tests-0123456789";

// Move-only, since the private key has one owner that frees it with EVP_PKEY_free. The PEM text is
// an independent copy of the public half.
struct RsaKey {
    std::string public_pem;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

RsaKey make_rsa_key() {
    RsaKey made;
    made.key.reset(EVP_RSA_gen(2048));
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(out.get(), made.key.get());
    char* data = nullptr;
    // BIO_get_mem_data returns a pointer into the BIO's own buffer, so the text is copied into
    // public_pem before `out` is destroyed on return.
    long length = BIO_get_mem_data(out.get(), &data);
    made.public_pem.assign(data, length);
    return made;
}

// Signs with RSA over SHA-256 and returns base64 text. The first EVP_DigestSign has a null buffer
// and only reports the largest possible length; the second writes the signature. A 2048-bit key
// gives 256 bytes, which is 344 base64 characters.
std::string rsa2_sign(EVP_PKEY* key, const std::string& content) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(content.data()), content.size());
    // The second call stores the number of bytes written in `length`, which may be below the
    // reported maximum.
    signature.resize(length);
    return base64_encode(signature);
}

// Made on first use and kept for the whole process, so the public half that SetUp stores matches
// the private half a test signs with. The initialisation of a local static is thread-safe.
const RsaKey& alipay_key() {
    static const RsaKey key = make_rsa_key();
    return key;
}

class MoneyRechargeTest : public LedgerTest {
protected:
    void SetUp() override {
        LedgerTest::SetUp();
        set_setting("payment", Value::of({{"wechat_key", kMerchantKey}, {"alipay_public_key", alipay_key().public_pem}}));
    }
    // Sends userid 1 although the caller is kPayer; the first test checks that the stored row
    // names kPayer, so this field must not decide who gets the points.
    Value order(const std::string& out_trade_no, Value money_num, int64_t pay_type = 0) {
        return as_user(kPayer, "integral_wechatmoney",
                       Value::of({{"userid", 1}, {"money_num", std::move(money_num)}, {"body", "points"},
                                  {"out_trade_no", out_trade_no}, {"pay_type", pay_type}}));
    }
    // total_fee counts hundredths of the money unit: an order of 12.5 needs 1250. The signature is
    // the upper-case MD5 hex of the signed content followed by "&key=" and the key, so passing
    // another `key` yields a well-formed notice that does not verify.
    static Value wechat_notice(const std::string& out_trade_no, int64_t total_fee, const std::string& key = kMerchantKey) {
        Value notice = Value::of({{"return_code", "SUCCESS"}, {"result_code", "SUCCESS"}, {"out_trade_no", out_trade_no},
                                  {"total_fee", total_fee}, {"openid", "o-payer"}, {"nonce_str", "n1"}});
        std::string content = signed_content(notice, {"sign"}) + "&key=" + key;
        std::string sign = md5_hex(content);
        // Without the cast, a negative char would be outside the range toupper is defined for.
        for (char& c : sign) c = char(std::toupper(static_cast<unsigned char>(c)));
        notice.set("sign", sign);
        return notice;
    }
    // The amount is decimal text such as "12.50", not a count of hundredths. sign_type is already
    // in the notice at this point, so it has to be left out of the signed content by name.
    static Value alipay_notice(const std::string& out_trade_no, const std::string& total_amount, EVP_PKEY* key) {
        Value notice = Value::of({{"trade_status", "TRADE_SUCCESS"}, {"out_trade_no", out_trade_no},
                                  {"total_amount", total_amount}, {"trade_no", "2026122622001"}, {"sign_type", "RSA2"}});
        notice.set("sign", rsa2_sign(key, signed_content(notice, {"sign", "sign_type"})));
        return notice;
    }
    // A confirmation as the client road passes the payment service's notification on.
    Value confirm(const std::string& out_trade_no, Value notice, int64_t pay_type = 0) {
        return as_user(kPayer, "integral_wechatmoney",
                       Value::of({{"out_trade_no", out_trade_no}, {"pay_type", pay_type}, {"notify_status", 1},
                                  {"notify", std::move(notice)}}));
    }
    Value order_status(const std::string& out_trade_no, int64_t pay_type = 0) {
        return as_user(kPayer, "integral_wmoneystatus", Value::of({{"out_trade_no", out_trade_no}, {"pay_type", pay_type}}));
    }
};

// One unit of money gives 100 points, so 12.5 becomes 1250.
TEST_P(MoneyRechargeTest, AVerifiedConfirmationCreditsOnce) {
    ASSERT_EQ(order("T1", "12.5")["status"], Value(true));
    EXPECT_EQ(numint(order_status("T1")["result"]["status"]), 0);
    Value first = confirm("T1", wechat_notice("T1", 1250));
    EXPECT_EQ(first["result"], Value(1));
    EXPECT_EQ(first["status"], Value(true));
    EXPECT_EQ(balance(kPayer), points("1250"));
    EXPECT_EQ(numint(order_status("T1")["result"]["status"]), 1);
    // The same valid notice again answers result 0, and the balance stays at 1250 instead of
    // reaching 2500.
    EXPECT_EQ(confirm("T1", wechat_notice("T1", 1250))["result"], Value(0));
    EXPECT_EQ(balance(kPayer), points("1250"));
    auto stored = rows("SELECT userid, openid FROM money_recharge");
    EXPECT_EQ(stored[0]["userid"], Value(std::to_string(kPayer)));
    EXPECT_EQ(stored[0]["openid"], Value("o-payer"));
}

// Ten threads deliver the same valid notice. Exactly one may see result 1, and 3 units of money
// give 300 points through a single voucher.
TEST_P(MoneyRechargeTest, ParallelConfirmationsCreditOnce) {
    ASSERT_EQ(order("T2", "3")["status"], Value(true));
    std::atomic<int> changed{0};
    std::vector<std::thread> services;
    for (int i = 0; i < 10; ++i)
        services.emplace_back([&] { changed += numint(confirm("T2", wechat_notice("T2", 300))["result"]) == 1; });
    for (auto& service : services) service.join();
    EXPECT_EQ(changed.load(), 1);
    EXPECT_EQ(balance(kPayer), points("300"));
    EXPECT_EQ(rows_in("integralvoucher"), 1);
}

TEST_P(MoneyRechargeTest, AlipayConfirmationsVerifyUnderItsPublicKey) {
    ASSERT_EQ(order("A1", "12.5", 1)["status"], Value(true));
    RsaKey stranger = make_rsa_key();
    // The content is right but signed by a key other than the configured one. The next line has
    // the right key but names pay_type 0 for an order placed with 1.
    EXPECT_EQ(confirm("A1", alipay_notice("A1", "12.50", stranger.key.get()), 1)["status"], Value(false));
    EXPECT_EQ(confirm("A1", alipay_notice("A1", "12.50", alipay_key().key.get()), 0)["status"], Value(false));
    EXPECT_EQ(balance(kPayer), 0);
    Value paid = confirm("A1", alipay_notice("A1", "12.50", alipay_key().key.get()), 1);
    EXPECT_EQ(paid["result"], Value(1));
    EXPECT_EQ(balance(kPayer), points("1250"));
    EXPECT_EQ(rows("SELECT trade_no FROM money_recharge")[0]["trade_no"], Value("2026122622001"));
}

// The refusals share one order, so a notice wrongly accepted also shows in the balance, status and
// voucher checks at the end.
TEST_P(MoneyRechargeTest, ConfirmationsThatDoNotVerifyChangeNothing) {
    ASSERT_EQ(order("T3", "12.5")["status"], Value(true));
    Value tampered = wechat_notice("T3", 1250);
    // Changed after signing: the signature still covers 1250, so the notice no longer matches it.
    tampered.set("total_fee", 125000);
    Value unsigned_notice = wechat_notice("T3", 1250);
    unsigned_notice.set("sign", Value());
    const Value refused[] = {
        wechat_notice("T3", 1250, "another-key"),  // a bad signature
        wechat_notice("T3", 1000),                 // a wrong amount, validly signed
        wechat_notice("T9", 1250),                 // another order
        tampered, unsigned_notice, Value("not a notification"),
    };
    for (const Value& notice : refused) EXPECT_EQ(confirm("T3", notice)["status"], Value(false)) << json_write(notice);
    // Clears the keys last, because the refusals above need them present to be refused for their
    // own reasons. The notice that follows would pass with the keys in place.
    set_setting("payment", Value::record());
    EXPECT_EQ(confirm("T3", wechat_notice("T3", 1250))["status"], Value(false));
    EXPECT_EQ(balance(kPayer), 0);
    EXPECT_EQ(numint(order_status("T3")["result"]["status"]), 0);
    EXPECT_EQ(rows_in("integralvoucher"), 0);
}

TEST_P(MoneyRechargeTest, OrdersNeedAnAmountOfMoneyAndAPayType) {
    for (const Value& money : {Value("abc"), Value("0"), Value("-5"), Value("1.234"), Value("")})
        EXPECT_THROW(order("T4", money), std::invalid_argument) << json_write(money);
    EXPECT_THROW(as_user(kPayer, "integral_wechatmoney", Value::of({{"money_num", "1"}, {"out_trade_no", "T4"}})),
                 std::invalid_argument);
    EXPECT_EQ(rows_in("money_recharge"), 0);
    // An unknown order is not an error: the reply has status true and simply lacks a result.
    Value missing = order_status("nothing");
    EXPECT_FALSE(missing.has("result"));
    EXPECT_EQ(missing["status"], Value(true));
}

// Follows two rows: the user's userauth entry of certtype 2 gives 'wx-1', and the wxlogintmp row
// with that openid gives 'mini-1'. The first call finds neither and answers status 0.
TEST_P(MoneyRechargeTest, TheOpenIdIsFoundThroughTheWechatCredential) {
    EXPECT_EQ(as_user(kPayer, "integral_searchopenid", Value::of({{"vyid", kPayer}}))["result"], Value::of({{"status", 0}}));
    db().exec("INSERT INTO userauth (vyid, certtype, certitem) VALUES (?, 2, 'wx-1')", {kPayer});
    db().exec("INSERT INTO wxlogintmp (openid, openid2) VALUES ('wx-1', 'mini-1')");
    // Asks for vyid 1 but still gets the caller's openid2, since only kPayer has a credential row.
    EXPECT_EQ(as_user(kPayer, "integral_searchopenid", Value::of({{"vyid", 1}}))["result"],
              Value::of({{"openid2", "mini-1"}, {"status", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Ledger, MoneyRechargeTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
