// The digest of one file's bytes, taken while the bytes pass by: an update
// run records it for each file it unpacks from a signed package, and checks
// it again while staging the file, so that only the bytes that came out of
// the checked cabinets are installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cabsign {

inline constexpr size_t kContentDigestSize = 32;
using ContentDigest = std::array<uint8_t, kContentDigestSize>;

// A BLAKE2b hash over everything added, in order.
class ContentDigestBuilder {
  public:
    ContentDigestBuilder();
    void Add(const void* data, size_t size);
    ContentDigest Finish();

  private:
    alignas(64) unsigned char state_[384];
};

}  // namespace cabsign
