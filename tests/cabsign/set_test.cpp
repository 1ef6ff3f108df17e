// Sets: every cabinet must be signed, by the same key, together, and be read
// in the order it was signed in.
#include <gtest/gtest.h>

#include <map>

#include "signed_fixture.h"
#include "tests/support/memory_fdi.h"

namespace {

using signtest::Bytes;

// Cabinets by name; position 0 is `first`, later ones by the stored name.
class MemorySetReader : public cabsign::SetReader {
  public:
    // Keeps a reference to the caller's map, so the map must outlive the reader; Check keeps both
    // alive for its one VerifySet call.
    MemorySetReader(const std::map<std::string, Bytes>& files, std::string first)
        : files_(files), first_(std::move(first)) {}
    std::unique_ptr<cabsign::ByteSource> Open(unsigned position, const std::string& storedName,
                                              std::string& shownName, std::string& error) override {
        // Position 0 opens under the name given to the reader, and each later position under the
        // storedName that VerifySet passes. That name is also the one that errors and reasons
        // show.
        shownName = position == 0 ? first_ : storedName;
        const auto it = files_.find(shownName);
        if (it == files_.end()) {
            // Produces the "set3.cab: not found" reason that the missing-member case expects.
            error = shownName + ": not found";
            return nullptr;
        }
        return std::make_unique<cabsign::MemorySource>(it->second);
    }

  private:
    const std::map<std::string, Bytes>& files_;
    std::string first_;
};

class SetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The set must come out as exactly three cabinets, set.cab, set2.cab and set3.cab, which
        // the cases look up by name.
        plain_ = signtest::BuildImages("none", 90000, 40000);
        ASSERT_EQ(plain_.size(), 3u);
        files_ = Sign(plain_, *key_);
    }
    static std::map<std::string, Bytes> Sign(const std::vector<cabbuild::CabinetImage>& images,
                                             const cabsign::SecretKey& key) {
        // Signs copies of the image bytes in place, as one set, and maps them back by image name;
        // the images passed in keep their unsigned bytes.
        std::vector<Bytes> bytes = signtest::BytesOf(images);
        std::string error;
        EXPECT_TRUE(cabsign::SignCabinetSet(bytes, key, &error)) << error;
        std::map<std::string, Bytes> files;
        for (size_t i = 0; i < images.size(); ++i) files[images[i].name] = bytes[i];
        return files;
    }
    // With mustStartSet true, the cabinet named first must be the first of its set; with false,
    // checking may start in the middle.
    cabsign::SetCheck Check(const std::map<std::string, Bytes>& files,
                            const std::string& first = "set.cab", bool mustStartSet = true) {
        MemorySetReader reader(files, first);
        return cabsign::VerifySet(reader, trusted_, mustStartSet);
    }

    std::unique_ptr<cabsign::SecretKey> key_ = signtest::KeyFromSeed(1);
    std::vector<cabsign::PublicKey> trusted_{key_->Public()};
    std::vector<cabbuild::CabinetImage> plain_;
    std::map<std::string, Bytes> files_;
};

TEST_F(SetTest, SignedSetVerifiesAndExtractsLikeTheUnsignedOne) {
    const auto check = Check(files_);
    EXPECT_TRUE(check.valid) << check.reason;
    ASSERT_EQ(check.members.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        // Member numbers in the block count from 0, so the third cabinet is member 2 of
        // memberCount 3.
        EXPECT_EQ(check.members[i].block.member, i);
        EXPECT_EQ(check.members[i].block.memberCount, 3);
    }
    std::map<std::string, Bytes> plainFiles;
    for (const auto& image : plain_) plainFiles[image.name] = image.bytes;
    const std::vector<std::string> order{"set.cab", "set2.cab", "set3.cab"};
    // Both sets are extracted in the same order, and the signed one must yield the same two files.
    const auto fromSigned = testsupport::ExtractSet(files_, order);
    const auto fromPlain = testsupport::ExtractSet(plainFiles, order);
    ASSERT_TRUE(fromSigned.ok);
    EXPECT_EQ(fromSigned.files, fromPlain.files);
    EXPECT_EQ(fromSigned.files.size(), 2u);

    // Started in the middle: accepted for checking, refused as a package.
    EXPECT_TRUE(Check(files_, "set2.cab", false).valid);
    EXPECT_EQ(Check(files_, "set2.cab", true).reason, "set2.cab: not the first cabinet of its set");
}

TEST_F(SetTest, EveryBadSetIsRefusedNamingTheCabinet) {
    auto stranger = signtest::KeyFromSeed(2);
    // Another set with the same set ID, signed by the same key.
    const auto otherSet = Sign(signtest::BuildImages("none", 90001, 40000), *key_);
    const auto strangerSet = Sign(plain_, *stranger);

    struct Case {
        const char* what;
        std::map<std::string, Bytes> files;
        std::string reason;
    };
    std::vector<Case> cases;
    // Each case is the valid signed set with one cabinet replaced by the given bytes.
    auto with = [&](const char* what, const std::string& name, const Bytes& bytes,
                    std::string reason) {
        auto files = files_;
        files[name] = bytes;
        cases.push_back({what, files, std::move(reason)});
    };
    with("last one unsigned", "set3.cab", plain_[2].bytes, "set3.cab: unsigned");
    with("first one unsigned", "set.cab", plain_[0].bytes, "set.cab: unsigned");
    // Same key and a valid signature, but from another set: the block ties each member to the ones
    // before it.
    with("member of another set", "set2.cab", otherSet.at("set2.cab"),
         "set2.cab: was not signed together with the cabinets before it");
    with("member signed by another key", "set2.cab", strangerSet.at("set2.cab"),
         "set2.cab: signed by unknown key " + cabsign::KeyIdText(stranger->Public().Id()));
    with("second swapped for the third", "set2.cab", files_.at("set3.cab"),
         "set2.cab: is cabinet 3 of its set, 2 expected here");
    with("a member cut short", "set2.cab",
         Bytes(files_.at("set2.cab").begin(), files_.at("set2.cab").end() - 7),
         "set2.cab: cut short (" + std::to_string(files_.at("set2.cab").size() - 7) + " of " +
             std::to_string(files_.at("set2.cab").size()) + " bytes)");
    {
        // The swap is reported at set2.cab, the first wrong position, because the check stops
        // there.
        auto files = files_;
        std::swap(files["set2.cab"], files["set3.cab"]);
        cases.push_back({"second and third swapped", files,
                         "set2.cab: is cabinet 3 of its set, 2 expected here"});
    }
    {
        auto files = files_;
        files.erase("set3.cab");
        cases.push_back({"last one missing", files, "set3.cab: not found"});
    }
    cases.push_back(
        {"whole set by another key", strangerSet,
         "set.cab: signed by unknown key " + cabsign::KeyIdText(stranger->Public().Id())});
    // Every bad set must be refused with the reason naming the wrong cabinet; trusted_ holds key_
    // alone here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto check = Check(c.files);
        EXPECT_FALSE(check.valid);
        EXPECT_EQ(check.reason, c.reason);
    }
    // With both keys trusted a set still has to be signed by one of them alone.
    trusted_.push_back(stranger->Public());
    EXPECT_TRUE(Check(strangerSet).valid);
    auto mixed = strangerSet;
    // Each member is signed by a trusted key, yet mixing keys fails at set3.cab, naming both its
    // key and the set's key.
    mixed["set3.cab"] = files_.at("set3.cab");
    EXPECT_EQ(Check(mixed).reason,
              "set3.cab: signed by key " + cabsign::KeyIdText(key_->Public().Id()) +
                  ", the set by key " + cabsign::KeyIdText(stranger->Public().Id()));
}

}  // namespace
