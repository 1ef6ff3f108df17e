// One cabinet: signing keeps it a cabinet with the same files, and any change
// to a signed cabinet, anywhere, makes verification fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "cabsign/header_area.h"
#include "signed_fixture.h"
#include "tests/support/memory_fdi.h"

namespace {

using cabsign::Verdict;
using signtest::Bytes;

// Signs a single cabinet as a set of one and returns its signed bytes.
Bytes SignOne(const Bytes& cabinet, const cabsign::SecretKey& key) {
    std::vector<Bytes> set{cabinet};
    std::string error;
    EXPECT_TRUE(cabsign::SignCabinetSet(set, key, &error)) << error;
    return set[0];
}

std::map<std::string, Bytes> ExtractFiles(const Bytes& cabinet) {
    // Extracts through the FDI engine from an in-memory cabinet named x.cab; on failure, erfOper
    // says which step failed.
    const auto result = testsupport::RunFdiCopy({{"x.cab", cabinet}}, "x.cab");
    EXPECT_TRUE(result.ok) << "FDI error " << result.erf.erfOper;
    return result.files;
}

// Parameterised by compression method name, so signing is checked under each method.
class SignVerifyTest : public ::testing::TestWithParam<std::string> {
  protected:
    std::unique_ptr<cabsign::SecretKey> key_ = signtest::KeyFromSeed(1);
    std::vector<cabsign::PublicKey> trusted_{key_->Public()};
};

// The header reserve is added (and the offsets it moves are adjusted), yet
// the engine extracts exactly the same files; verification accepts it.
TEST_P(SignVerifyTest, SignedCabinetVerifiesAndStillExtractsTheSameFiles) {
    const Bytes plain = signtest::BuildImages(GetParam(), 40000)[0].bytes;
    const Bytes signedCab = SignOne(plain, *key_);
    // A cabinet with no reserve grows by 104 bytes; the cabinet with an existing empty reserve
    // below grows by only 100.
    EXPECT_EQ(signedCab.size(), plain.size() + 104);
    cabsign::HeaderArea header;
    ASSERT_EQ(cabsign::ParseHeaderArea(signedCab.data(), signedCab.size(), header),
              cabsign::HeaderStatus::Ok);
    EXPECT_TRUE(header.reservePresent);
    // The header reserve is exactly the signature block, and cbCabinet is rewritten to the grown
    // size, so the header's own length still matches the file.
    EXPECT_EQ(header.cbCFHeader, cabsign::kBlockSize);
    EXPECT_EQ(header.cbCabinet, signedCab.size());

    const auto check = signtest::Verify(signedCab, trusted_);
    EXPECT_EQ(check.verdict, Verdict::Valid) << check.detail;
    EXPECT_EQ(check.block.keyId, key_->Public().Id());
    // Extraction must give the same files from both, so every offset moved by the inserted reserve
    // was adjusted.
    EXPECT_EQ(ExtractFiles(signedCab), ExtractFiles(plain));
    EXPECT_EQ(ExtractFiles(signedCab).size(), 2u);

    // Re-signing (with another key) replaces the block without growing.
    auto other = signtest::KeyFromSeed(9);
    const Bytes resigned = SignOne(signedCab, *other);
    EXPECT_EQ(resigned.size(), signedCab.size());
    EXPECT_EQ(signtest::Verify(resigned, {other->Public()}).verdict, Verdict::Valid);
    // The first key no longer matches after re-signing, so the block was replaced, not added to.
    EXPECT_EQ(signtest::Verify(resigned, trusted_).verdict, Verdict::UnknownKey);
    EXPECT_EQ(ExtractFiles(resigned), ExtractFiles(plain));
}

INSTANTIATE_TEST_SUITE_P(Methods, SignVerifyTest,
                         ::testing::Values("none", "mszip", "lzx", "quantum"),
                         [](const auto& p) { return p.param; });

TEST(SignTest, EmptyReserveIsFilledAndFolderAndDataReservesAreKept) {
    cabbuild::SetOptions options;
    options.reservePresent = true;
    options.folderReserveSize = 3;
    options.dataReserveSize = 5;
    const Bytes plain = signtest::BuildImages("mszip", 70000, 0, 5, options)[0].bytes;
    auto key = signtest::KeyFromSeed(1);
    const Bytes signedCab = SignOne(plain, *key);
    // Only 100 bytes are added here, against 104 without a reserve, because the reserve-size
    // fields are already present.
    EXPECT_EQ(signedCab.size(), plain.size() + 100);
    cabsign::HeaderArea header;
    ASSERT_EQ(cabsign::ParseHeaderArea(signedCab.data(), signedCab.size(), header),
              cabsign::HeaderStatus::Ok);
    // The folder and data reserve sizes, 3 and 5, survive signing unchanged.
    EXPECT_EQ(header.cbCFFolder, 3);
    EXPECT_EQ(header.cbCFData, 5);
    EXPECT_EQ(signtest::Verify(signedCab, {key->Public()}).verdict, Verdict::Valid);
    EXPECT_EQ(ExtractFiles(signedCab), ExtractFiles(plain));
}

TEST(SignTest, RefusesWhatItCannotSignSoundly) {
    auto key = signtest::KeyFromSeed(1);
    cabbuild::SetOptions foreign;
    foreign.headerReserve = Bytes(12, 0xAB);  // someone else's data
    const Bytes withForeignReserve = signtest::BuildImages("none", 100, 0, 5, foreign)[0].bytes;
    const Bytes plain = signtest::BuildImages("none", 100)[0].bytes;
    Bytes badOffset = plain;
    // Offset 16 of the cabinet header holds coffFiles, the file list offset; 10 points inside the
    // header itself.
    cabsign::Put32(badOffset.data() + 16, 10);  // file list inside the header
    struct Case {
        const char* what;
        Bytes cabinet;
        cabsign::SignRequest request;
        const char* error;
    } cases[] = {
        {"foreign header reserve",
         withForeignReserve,
         {},
         "its header reserve already holds 12 bytes of other data"},
        {"not a cabinet", Bytes(200, 'x'), {}, "not a cabinet"},
        {"cut inside the header", Bytes(plain.begin(), plain.begin() + 20), {}, "not a cabinet"},
        {"wrong place in the set", plain, {1, 2, {}}, "numbered 1 in its set, but it is cabinet 2"},
        {"set claims more cabinets",
         plain,
         {0, 2, {}},
         "its next-cabinet link does not match its place in the set"},
        {"file list in the header", badOffset, {}, "its file list offset lies outside the file"},
    };
    // WriteSignedCabinet reads from the source and writes to the sink. Each case must fail with
    // exactly its one-line error; a cut at 20 bytes reads as "not a cabinet", just like garbage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cabsign::MemorySource source(c.cabinet);
        cabsign::MemorySink sink;
        std::string error;
        EXPECT_FALSE(cabsign::WriteSignedCabinet(source, sink, *key, c.request, &error));
        EXPECT_EQ(error, c.error);
    }
}

// Every single-byte change of a small signed cabinet is caught, inside the
// signature block and outside it.
TEST(VerifyTest, EveryFlippedByteOfASmallCabinetFails) {
    auto key = signtest::KeyFromSeed(1);
    const Bytes signedCab = SignOne(signtest::BuildImages("mszip", 300)[0].bytes, *key);
    // Under 1000 bytes, so three masks at every position stay within a few thousand verifications.
    ASSERT_LT(signedCab.size(), 1000u);
    for (size_t pos = 0; pos < signedCab.size(); ++pos) {
        for (int mask : {0x01, 0x80, 0xFF}) {
            Bytes damaged = signedCab;
            // The masks flip the lowest bit, the highest bit, and all eight bits of the byte.
            damaged[pos] = static_cast<uint8_t>(damaged[pos] ^ mask);
            const auto check = signtest::Verify(damaged, {key->Public()});
            // ASSERT stops at the first change that still verifies and reports its position and
            // mask.
            ASSERT_NE(check.verdict, Verdict::Valid) << "byte " << pos << " mask " << mask;
        }
    }
}

TEST(VerifyTest, SampledFlippedBytesOfALargeCabinetFail) {
    auto key = signtest::KeyFromSeed(1);
    const Bytes signedCab = SignOne(signtest::BuildImages("none", 1 << 20)[0].bytes, *key);
    // A few in the header and the block, then spread over data blocks and
    // their headers, and the very last byte.
    std::vector<size_t> positions{0, 8, 16, 36, 40, 75, 76, 139, 140, signedCab.size() - 1};
    // Starting at 141 and stepping by 32749 adds about 32 samples spread across the 1 MiB of
    // stored data.
    for (size_t pos = 141; pos < signedCab.size(); pos += 32749) positions.push_back(pos);
    for (size_t pos : positions) {
        Bytes damaged = signedCab;
        damaged[pos] ^= 0x10;
        ASSERT_NE(signtest::Verify(damaged, {key->Public()}).verdict, Verdict::Valid)
            << "byte " << pos;
    }
}

TEST(VerifyTest, EachKindOfFailureIsNamed) {
    auto key = signtest::KeyFromSeed(1);
    auto stranger = signtest::KeyFromSeed(2);
    const Bytes plain = signtest::BuildImages("mszip", 5000)[0].bytes;
    const Bytes signedCab = SignOne(plain, *key);
    Bytes appended = signedCab;
    appended.push_back(0);
    Bytes badSignature = signedCab;
    // One bit inside the signature itself: the block still reads, but the signature check fails.
    badSignature[cabsign::kSignatureOffset + 5] ^= 1;
    Bytes badVersion = signedCab;
    // Gives the block a version the verifier does not know. That counts as unsigned, not as a bad
    // signature.
    badVersion[cabsign::kReserveOffset + 4] = 2;
    struct Case {
        const char* what;
        Bytes cabinet;
        std::vector<cabsign::PublicKey> keys;
        Verdict verdict;
        std::string detail;
    } cases[] = {
        {"unsigned", plain, {key->Public()}, Verdict::Unsigned, "unsigned"},
        {"other key",
         SignOne(plain, *stranger),
         {key->Public()},
         Verdict::UnknownKey,
         "signed by unknown key " + cabsign::KeyIdText(stranger->Public().Id())},
        {"no keys at all",
         signedCab,
         {},
         Verdict::UnknownKey,
         "signed by unknown key " + cabsign::KeyIdText(key->Public().Id())},
        {"truncated",
         Bytes(signedCab.begin(), signedCab.end() - 1),
         {key->Public()},
         Verdict::WrongSize,
         "cut short (" + std::to_string(signedCab.size() - 1) + " of " +
             std::to_string(signedCab.size()) + " bytes)"},
        {"appended byte",
         appended,
         {key->Public()},
         Verdict::WrongSize,
         "has 1 bytes more than its header says"},
        {"bad signature", badSignature, {key->Public()}, Verdict::BadSignature, "bad signature"},
        {"unknown block version", badVersion, {key->Public()}, Verdict::Unsigned, "unsigned"},
        {"cut inside the block",
         Bytes(signedCab.begin(), signedCab.begin() + 100),
         {key->Public()},
         Verdict::NotCabinet,
         "cabinet header is cut short"},
        {"empty file", Bytes(), {key->Public()}, Verdict::NotCabinet, "not a cabinet"},
    };
    // Each failure carries both a verdict and an exact detail text; cabtool prints the same detail
    // after the cabinet name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto check = signtest::Verify(c.cabinet, c.keys);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(check.detail, c.detail);
    }
    // Both keys trusted: either signature is accepted.
    const std::vector<cabsign::PublicKey> both{stranger->Public(), key->Public()};
    // The order of the trusted keys does not matter; whichever of them signed is found.
    EXPECT_EQ(signtest::Verify(signedCab, both).verdict, Verdict::Valid);
    EXPECT_EQ(signtest::Verify(SignOne(plain, *stranger), both).verdict, Verdict::Valid);
}

TEST(VerifyTest, TheCopyHoldsExactlyTheBytesChecked) {
    auto key = signtest::KeyFromSeed(1);
    const Bytes signedCab = SignOne(signtest::BuildImages("lzx", 2 << 20)[0].bytes, *key);
    cabsign::MemorySource source(signedCab);
    cabsign::MemorySink copy;
    const std::vector<cabsign::PublicKey> keys{key->Public()};
    // With a sink, verification both checks and copies, and the copy must equal the signed cabinet
    // byte for byte.
    EXPECT_EQ(cabsign::VerifyCabinet(source, keys, &copy).verdict, Verdict::Valid);
    EXPECT_EQ(copy.bytes, signedCab);
}

}  // namespace
