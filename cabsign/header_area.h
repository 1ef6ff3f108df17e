// The leading part of a cabinet that a signature block lives in: the fixed
// header, the reserve fields and header reserve, and the set names.
//
// Parsing is strict and works on bytes already read: every length is checked
// against what is there, so a hostile file can never make it read beyond the
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cabsign {

inline constexpr size_t kFixedHeaderSize = 36;
inline constexpr size_t kReserveFieldsSize = 4;
inline constexpr size_t kReserveOffset = kFixedHeaderSize + kReserveFieldsSize;
inline constexpr size_t kMaxNameBytes = 256;  // 255 characters and the NUL
inline constexpr uint16_t kFlagPrevCabinet = 0x0001;
inline constexpr uint16_t kFlagNextCabinet = 0x0002;
inline constexpr uint16_t kFlagReservePresent = 0x0004;

struct HeaderArea {
    uint32_t cbCabinet = 0;
    uint32_t coffFiles = 0;
    uint16_t cFolders = 0;
    uint16_t cFiles = 0;
    uint16_t flags = 0;
    uint16_t setID = 0;
    uint16_t iCabinet = 0;
    bool reservePresent = false;
    uint16_t cbCFHeader = 0;
    uint8_t cbCFFolder = 0;
    uint8_t cbCFData = 0;
    // Names as stored (without their NUL); empty when their flag is clear.
    std::string prevCabinet, prevDisk, nextCabinet, nextDisk;
    size_t end = 0;  // offset of the folder table, just past the names

    bool HasPrev() const { return (flags & kFlagPrevCabinet) != 0; }
    bool HasNext() const { return (flags & kFlagNextCabinet) != 0; }
};

enum class HeaderStatus {
    Ok,
    NotCabinet,   // too short for a header, or not "MSCF"
    BadVersion,   // not version 1.3
    Truncated,    // the reserve or the names run past the bytes given
    NameTooLong,  // a name without its NUL in 256 bytes
};

// Parses the header area from the first `size` bytes of a cabinet.
HeaderStatus ParseHeaderArea(const uint8_t* data, size_t size, HeaderArea& header);

const char* HeaderStatusText(HeaderStatus status);

// Little-endian access for the fixed fields.
inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace cabsign
