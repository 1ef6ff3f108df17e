// The decoder never reads past the payload it is given, whatever the payload
// holds: each payload lies at the end of a page with nothing mapped behind it.
#include <gtest/gtest.h>

#include <string>

#include "tests/mszip/mszip_helpers.h"
#include "tests/support/guarded_bytes.h"

namespace mszip_test {
namespace {

int DecodeGuarded(Decoder& decoder, const Bytes& payload) {
    const testsupport::GuardedBytes guarded(payload);
    uint32_t size = kBlock;
    return mszip::DecoderDecompress(decoder.handle(), guarded.data(),
                                    static_cast<uint32_t>(guarded.size()), decoder.buffer().data(),
                                    &size);
}

TEST(MszipInputBounds, NoReadPastTheEndOfAnyPayload) {
    // Found by fuzzing: the fast loop's first refill ran up to 7 bytes past
    // a short payload.
    Decoder decoder;
    DecodeGuarded(decoder, {'C', 'K', 0xeb, 0xb3, 0x87, 0x55, 0x00, 0x49, 0x4e, 0x13, 0x00, 0xfe,
                            0x7f, 0x00, 0x00, 0x00, 0x80});

    // A real frame cut at every length, fixed and dynamic codes alike.
    std::string text;
    for (int i = 0; text.size() < 6000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + (i % 3 ? " of the update\n" : " x\n");
    const Bytes data(text.begin(), text.end());
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        const Bytes frame = ZlibBlocks(data, 9, strategy).front();
        Bytes whole;
        ASSERT_EQ(decoder.Reset(), 0);
        ASSERT_EQ(decoder.Decode(frame, &whole), 0);
        ASSERT_EQ(whole, data);
        for (size_t length = 0; length <= frame.size(); ++length) {
            decoder.Reset();
            const int rc = DecodeGuarded(
                decoder, Bytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(length)));
            if (length == frame.size()) {
                EXPECT_EQ(rc, 0);
            }
        }
    }
}

}  // namespace
}  // namespace mszip_test
