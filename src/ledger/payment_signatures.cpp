/*
 * Rebuilds from a notification's fields the text the payment service signed and checks the
 * signature against it. signed_content does the rebuilding for both services; the WeChat check
 * then computes the expected digest itself and compares the texts, while the Alipay check hands
 * the text and the decoded signature to OpenSSL. Both answer false when the key is empty or `sign`
 * is not text.
 */
#include "ledger/payment_signatures.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "core/lib/base64.h"
#include "core/lib/digest.h"
#include "core/lib/hex.h"

namespace vy {

namespace {

std::string field_text(const Value& value) {
    if (value.is_text()) return value.as_text();
    if (value.is_integer()) return std::to_string(value.as_integer());
    // Other types give an empty text, which signed_content leaves out like an empty field.
    return {};
}

std::string upper(std::string text) {
    // The unsigned char parameter matters: std::toupper is undefined for most negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool same_text(const std::string& a, const std::string& b) {
    // CRYPTO_memcmp reads a.size() bytes of both texts, hence the length test first; its time does
    // not depend on where they differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hmac_sha256_hex(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         digest, &length);
    return tohex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace

std::string signed_content(const Value& fields, std::initializer_list<const char*> left_out) {
    // The map sorts by name: b=2, a=1 and an empty c become "a=1&b=2".
    std::map<std::string, std::string> sorted;
    for (const auto& [key, value] : fields.as_record()) {
        std::string name = key.is_text() ? key.as_text() : std::to_string(key.as_integer());
        std::string text = field_text(value);
        bool skipped = std::any_of(left_out.begin(), left_out.end(), [&](const char* left) { return name == left; });
        if (!skipped && !text.empty()) sorted[name] = text;
    }
    std::string content;
    for (const auto& [name, text] : sorted) content += (content.empty() ? "" : "&") + name + "=" + text;
    return content;
}

bool wechat_signature_valid(const Value& fields, const std::string& merchant_key) {
    if (merchant_key.empty() || !fields["sign"].is_text()) return false;
    // The key goes after the sorted fields, not among them; sign_type stays in the signed text,
    // unlike in the Alipay check.
    std::string content = signed_content(fields, {"sign"}) + "&key=" + merchant_key;
    std::string expected = fields["sign_type"] == Value("HMAC-SHA256") ? hmac_sha256_hex(merchant_key, content)
                                                                        : md5_hex(content);
    return same_text(upper(expected), fields["sign"].as_text());
}

bool alipay_signature_valid(const Value& fields, const std::string& public_key_pem) {
    if (public_key_pem.empty() || !fields["sign"].is_text()) return false;
    auto signature = base64_decode(fields["sign"].as_text());
    if (!signature) return false;
    // The BIO reads the PEM text in place, so the string must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(public_key_pem.data(), int(public_key_pem.size())),
                                                  BIO_free);
    if (!pem) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(pem.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The null tests come first because EVP_PKEY_base_id needs a key.
    if (!key || !context || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return false;
    std::string content = signed_content(fields, {"sign", "sign_type"});
    // OpenSSL can answer a negative number on error, which would count as true without the
    // comparison with 1.
    return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(content.data()), content.size()) == 1;
}

}  // namespace vy
