// Key files: the text forms round-trip, trusted-key files take comments and
// several keys, and anything that is not a key is refused rather than skipped.
#include "cabsign/keys.h"

#include <gtest/gtest.h>

#include "signed_fixture.h"

namespace {

using cabsign::PublicKey;

TEST(KeysTest, TextFormsRoundTrip) {
    auto key = signtest::KeyFromSeed(1);
    PublicKey parsed;
    // The text that FormatPublicKey writes must parse back to the same key bytes.
    ASSERT_TRUE(cabsign::ParsePublicKey(cabsign::FormatPublicKey(key->Public()), parsed));
    EXPECT_EQ(parsed.bytes, key->Public().bytes);

    cabsign::SecretKey reread;
    ASSERT_TRUE(cabsign::ParseSecretKey(cabsign::FormatSecretKey(*key), reread));
    EXPECT_EQ(reread.Public().bytes, key->Public().bytes);
    // The secret text form must carry all 64 secret bytes, and the public key derived from it must
    // match.
    EXPECT_EQ(std::vector<uint8_t>(reread.SecretBytes(), reread.SecretBytes() + 64),
              std::vector<uint8_t>(key->SecretBytes(), key->SecretBytes() + 64));

    // Different keys, different identifiers; the identifier is stable.
    auto other = signtest::KeyFromSeed(2);
    EXPECT_NE(key->Public().Id(), other->Public().Id());
    // Ids print as 16 characters, the length that cabtool's KeyId helper cuts from verify's
    // output.
    EXPECT_EQ(cabsign::KeyIdText(key->Public().Id()).size(), 16u);
    EXPECT_EQ(key->Public().Id(), parsed.Id());

    cabsign::SecretKey fresh1, fresh2;
    // Two calls to Generate must give different public keys.
    ASSERT_TRUE(fresh1.Generate());
    ASSERT_TRUE(fresh2.Generate());
    EXPECT_NE(fresh1.Public().bytes, fresh2.Public().bytes);
}

TEST(KeysTest, TrustedKeysFileWithCommentsAndTwoKeys) {
    auto first = signtest::KeyFromSeed(1);
    auto second = signtest::KeyFromSeed(2);
    // One file with each allowed form: a comment line and CRLF endings, an empty line and a line
    // of spaces and a tab. It also has a key with a trailing comment, a key indented by a tab, and
    // a comment that itself contains key-like text.
    const std::string text =
        "# keys trusted by the updater\r\n"
        "\n" +
        cabsign::FormatPublicKey(first->Public()) + "   # build server 2026\r\n" + "   \t\n" +
        "\t" + cabsign::FormatPublicKey(second->Public()) + "\n# retired: ed25519 00\n";
    std::vector<PublicKey> keys;
    std::string error;
    ASSERT_TRUE(cabsign::ParseTrustedKeys(text, keys, &error)) << error;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].bytes, first->Public().bytes);
    EXPECT_EQ(keys[1].bytes, second->Public().bytes);

    std::vector<PublicKey> none;
    // A file with only comments and blank lines parses and yields no keys, rather than failing.
    ASSERT_TRUE(cabsign::ParseTrustedKeys("# nothing yet\n\n", none, &error));
    EXPECT_TRUE(none.empty());

    // As Notepad saves it: a byte-order mark first (only there).
    std::vector<PublicKey> marked;
    ASSERT_TRUE(cabsign::ParseTrustedKeys("\xEF\xBB\xBF" + text, marked, &error)) << error;
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(marked[1].bytes, second->Public().bytes);
    // The mark is accepted only as the very first bytes; after a newline it makes the whole file
    // invalid.
    EXPECT_FALSE(cabsign::ParseTrustedKeys("\n\xEF\xBB\xBF" + text, marked, &error));
}

TEST(KeysTest, MalformedKeyTextIsRefused) {
    const std::string good = cabsign::FormatPublicKey(signtest::KeyFromSeed(1)->Public());
    // Dropping the 8-character "ed25519 " prefix leaves just the hex digits, from which the bad
    // lines are built.
    const std::string hex = good.substr(8);
    struct Case {
        const char* what;
        std::string line;
    } cases[] = {
        {"missing prefix", hex},
        {"other algorithm", "rsa " + hex},
        {"prefix glued to the key", "ed25519" + hex},
        {"one digit short", "ed25519 " + hex.substr(1)},
        {"one digit more", "ed25519 " + hex + "0"},
        {"not hex", "ed25519 " + std::string(63, '0') + "g"},
        {"secret key line", cabsign::FormatSecretKey(*signtest::KeyFromSeed(1))},
        // Decodes, but a point of small order could never prove anything.
        {"small-order point", "ed25519 " + std::string(64, '0')},
        {"trailing words", good + " extra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PublicKey key;
        EXPECT_FALSE(cabsign::ParsePublicKey(c.line, key));
        std::vector<PublicKey> keys;
        std::string error;
        EXPECT_FALSE(cabsign::ParseTrustedKeys(good + "\n" + c.line + "\n", keys, &error));
        EXPECT_EQ(error, "line 2 is not a public key");
    }
    cabsign::SecretKey secret;
    // A public key line is not a secret key, and neither is a secret line with far too few digits.
    EXPECT_FALSE(cabsign::ParseSecretKey(good, secret));
    EXPECT_FALSE(cabsign::ParseSecretKey("ed25519-secret 1234", secret));
}

}  // namespace
