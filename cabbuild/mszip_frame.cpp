#include "cabbuild/mszip_frame.h"

#include <cstring>
#include <iterator>

namespace cabbuild::mszip_frame {

std::vector<uint8_t> Stored(std::span<const uint8_t> frame) {
    const auto len = static_cast<uint16_t>(frame.size());
    const auto nlen = static_cast<uint16_t>(~len);
    const uint8_t header[] = {'C',
                              'K',
                              0x01,  // final, stored
                              static_cast<uint8_t>(len),
                              static_cast<uint8_t>(len >> 8),
                              static_cast<uint8_t>(nlen),
                              static_cast<uint8_t>(nlen >> 8)};
    // The header goes in by the range constructor and the frame by memcpy:
    // g++ 12 at -O3 reports false null-dereference and overflow warnings when
    // either is copied into a presized vector with std::copy or insert.
    std::vector<uint8_t> payload(std::begin(header), std::end(header));
    payload.resize(sizeof header + frame.size());
    if (!frame.empty()) std::memcpy(payload.data() + sizeof header, frame.data(), frame.size());
    return payload;
}

}  // namespace cabbuild::mszip_frame
