// Small cabinets and sets built with the cabinet writer, and keys derived
// from fixed seeds so every run signs the same bytes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cabbuild/cabinet_writer.h"
#include "cabsign/keys.h"
#include "cabsign/sign.h"
#include "cabsign/verify.h"

namespace signtest {

using Bytes = std::vector<uint8_t>;

inline std::unique_ptr<cabsign::SecretKey> KeyFromSeed(uint8_t fill) {
    uint8_t seed[cabsign::kSeedSize];
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<uint8_t>(fill + i * 7);
    auto key = std::make_unique<cabsign::SecretKey>();
    EXPECT_TRUE(key->FromSeed(seed));
    return key;
}

inline Bytes Pattern(size_t size, unsigned salt) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 31 + salt) ^ (i >> 7));
    return data;
}

// Files a.txt and b.bin in one folder of the given method; with a size limit
// the result is a set.
inline std::vector<cabbuild::CabinetImage> BuildImages(const std::string& method, size_t bigSize,
                                                       uint32_t maxCabinetSize = 0,
                                                       uint16_t setID = 77,
                                                       cabbuild::SetOptions options = {}) {
    options.maxCabinetSize = maxCabinetSize;
    options.setID = setID;
    cabbuild::CabinetWriter writer(options);
    std::string error;
    EXPECT_TRUE(writer.StartFolder(method, &error)) << error;
    const std::string text = "hello, signed world\n";
    writer.AddFile("a.txt", Bytes(text.begin(), text.end()), 0x5A21, 0x6000);
    writer.AddFile("dir\\b.bin", Pattern(bigSize, setID), 0x5A21, 0x6000);
    std::vector<cabbuild::CabinetImage> images;
    EXPECT_TRUE(writer.Build(&images, &error)) << error;
    return images;
}

inline std::vector<Bytes> BytesOf(const std::vector<cabbuild::CabinetImage>& images) {
    std::vector<Bytes> out;
    for (const auto& image : images) out.push_back(image.bytes);
    return out;
}

inline cabsign::CabinetCheck Verify(const Bytes& cabinet,
                                    const std::vector<cabsign::PublicKey>& keys) {
    cabsign::MemorySource source(cabinet);
    return cabsign::VerifyCabinet(source, keys);
}

}  // namespace signtest
