// The pure pieces of the payment partner's account request: the time text, the signature,
// Base64 and the AES decryption of the account pair, and the qid's number rule.

#include "purchase/pay_crypto.h"

#include <gtest/gtest.h>

#include "purchase/pay_sdk.h"

namespace lumat::purchase {
namespace {

// The devstore's and the language files' key, "RGSK".
const std::string kKey = *Base64Decode("uym9vaZvDlQZMipLKcazsQ==");

TEST(PaySignature, KnownTimesGiveTheStoresSignature) {
    // Md5Hex("kP4mR7tW2x&" + Md5Hex(time)), worked out independently of this code.
    EXPECT_EQ(PaySignature("1700000000"), "c35ce35b5024006df87fefffd7126814");
    EXPECT_EQ(PaySignature("-2147483648"), "e2d8acf711ca82dce4fea9db1afe839e");
    EXPECT_EQ(PaySignature("0"), "8fc2c37eb0f35c1eac99fdc33b408ba8");
}

TEST(PaySignature, TimeTextIsTheLow32BitsSigned) {
    EXPECT_EQ(PayTimeText(1700000000), "1700000000");
    EXPECT_EQ(PayTimeText(0), "0");
    EXPECT_EQ(PayTimeText(2147483647), "2147483647");
    // From January 2038 the low 32 bits read negative; past 2106 they wrap.
    EXPECT_EQ(PayTimeText(2147483648LL), "-2147483648");
    EXPECT_EQ(PayTimeText(4294967296LL + 5), "5");
}

TEST(PaySignature, TheUrlCarriesProductTimeAndSign) {
    EXPECT_EQ(PayAccountUrl(L"https://api.test:8443", 1700000000),
              L"https://api.test:8443/api_rok/lumat/lmbg_360?product_id=2&time=1700000000"
              L"&sign=c35ce35b5024006df87fefffd7126814");
}

TEST(Base64, DecodesStrictlyAndRefusesDamage) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"", std::string()},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"AP8=", std::string("\x00\xff", 2)},
        {"YWJ", std::nullopt},       // not a multiple of four
        {"YQ=a", std::nullopt},      // data after padding
        {"Y===", std::nullopt},      // padding too early
        {"YQ==YWJj", std::nullopt},  // padding before the end
        {"YW J", std::nullopt},      // not in the alphabet
        {"YW-_", std::nullopt},      // the URL alphabet is not Base64 here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64Decode(c.text), c.decoded);
    }
    EXPECT_EQ(kKey.size(), 16u);
}

TEST(DecryptAccountText, DecryptsWhatTheStoreEncryptsAndFailsEmpty) {
    // Cipher texts made with openssl enc -aes-128-ecb and the RGSK key.
    EXPECT_EQ(DecryptAccountText("fh0+emmXzfD/52PfjCRtNA==", kKey), "9000000001234");
    EXPECT_EQ(DecryptAccountText("8eONprK5nZ9iygITXu11TA==", kKey), "app-中文-id");
    EXPECT_EQ(DecryptAccountText("qH6JFFUGPhwAxP8MDDIS3Ob5y453E78pQ9A7FvUkoog=", kKey),
              "sixteen-bytes!!!");
    // The encryption of the empty text is one block of padding.
    EXPECT_EQ(DecryptAccountText("5vnLjncTvylD0DsW9SSiiA==", kKey), "");

    // A block without valid padding, a cut block, damaged Base64, nothing, another key.
    EXPECT_EQ(DecryptAccountText("7oVi8rvnA8bT6z9S3faWbg==", kKey), "");
    EXPECT_EQ(DecryptAccountText("fh0+emmXzfD/52Pf", kKey), "");
    EXPECT_EQ(DecryptAccountText("fh0+emmXzfD/52PfjCRtNA=", kKey), "");
    EXPECT_EQ(DecryptAccountText("", kKey), "");
    std::string otherKey = kKey;
    otherKey[0] ^= 1;
    EXPECT_NE(DecryptAccountText("fh0+emmXzfD/52PfjCRtNA==", otherKey), "9000000001234");
}

TEST(DecryptAccountText, UsesTheFirst16KeyBytesAndRefusesAShorterKey) {
    EXPECT_EQ(DecryptAccountText("fh0+emmXzfD/52PfjCRtNA==", kKey + "extra bytes"),
              "9000000001234");
    EXPECT_EQ(DecryptAccountText("fh0+emmXzfD/52PfjCRtNA==", kKey.substr(0, 15)), "");
    EXPECT_EQ(DecryptAccountText("fh0+emmXzfD/52PfjCRtNA==", ""), "");
}

TEST(ParseAtoi64, ReadsLikeAtoi64) {
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {"9000000001234", 9000000001234LL},
        {"  \t42", 42},
        {"+7", 7},
        {"-15abc", -15},
        {"12 34", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseAtoi64(c.text), c.value);
    }
}

}  // namespace
}  // namespace lumat::purchase
