#include "cabbuild/mszip_frame.h"

#include <algorithm>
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
    std::vector<uint8_t> payload(sizeof header + frame.size());
    std::copy(std::begin(header), std::end(header), payload.begin());
    std::copy(frame.begin(), frame.end(), payload.begin() + sizeof header);
    return payload;
}

}  // namespace cabbuild::mszip_frame
