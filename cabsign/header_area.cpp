/*
 * Parses the header area of a cabinet from bytes already in memory and turns its status codes into
 * messages. ParseHeaderArea reads the fixed fields at their offsets, then, when the reserve flag
 * is set, the reserve sizes and skips the header reserve, then the previous and next set names
 * through ReadName, and finally records where the names end.
 */
#include "cabsign/header_area.h"

#include <cstring>

namespace cabsign {
namespace {

constexpr uint32_t kSignature = 0x4643534D;  // "MSCF"
constexpr uint16_t kVersion = 0x0103;

// Reads one NUL-terminated name at `pos`; advances past its NUL.
HeaderStatus ReadName(const uint8_t* data, size_t size, size_t& pos, std::string& name) {
    // The search is bounded by the bytes left and by kMaxNameBytes: with 300 bytes left and no NUL
    // in the first 256 the name is too long, while with 100 left and no NUL the header is cut
    // short.
    const size_t window = size - pos < kMaxNameBytes ? size - pos : kMaxNameBytes;
    const void* nul = std::memchr(data + pos, 0, window);
    if (nul == nullptr)
        return window == kMaxNameBytes ? HeaderStatus::NameTooLong : HeaderStatus::Truncated;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data + pos));
    name.assign(reinterpret_cast<const char*>(data + pos), length);
    // Past the NUL too, so pos lands on the next name or on the folder table.
    pos += length + 1;
    return HeaderStatus::Ok;
}

}  // namespace

HeaderStatus ParseHeaderArea(const uint8_t* data, size_t size, HeaderArea& header) {
    // Cleared first so nothing from an earlier parse remains; on failure the fields read before
    // the failing check stay set.
    header = HeaderArea{};
    if (size < kFixedHeaderSize || Get32(data) != kSignature) return HeaderStatus::NotCabinet;
    if (Get16(data + 24) != kVersion) return HeaderStatus::BadVersion;
    header.cbCabinet = Get32(data + 8);
    header.coffFiles = Get32(data + 16);
    header.cFolders = Get16(data + 26);
    header.cFiles = Get16(data + 28);
    header.flags = Get16(data + 30);
    header.setID = Get16(data + 32);
    header.iCabinet = Get16(data + 34);
    size_t pos = kFixedHeaderSize;
    if ((header.flags & kFlagReservePresent) != 0) {
        // pos is 36 here and size is at least 36, so the subtraction cannot wrap; the same holds
        // for the header reserve check after pos grows by 4.
        if (size - pos < kReserveFieldsSize) return HeaderStatus::Truncated;
        header.reservePresent = true;
        header.cbCFHeader = Get16(data + pos);
        header.cbCFFolder = data[pos + 2];
        header.cbCFData = data[pos + 3];
        pos += kReserveFieldsSize;
        if (size - pos < header.cbCFHeader) return HeaderStatus::Truncated;
        pos += header.cbCFHeader;
    }
    HeaderStatus status = HeaderStatus::Ok;
    // Previous names come before next names, each pair as cabinet then disk; a failing name's
    // status is passed on unchanged.
    if (header.HasPrev()) {
        if ((status = ReadName(data, size, pos, header.prevCabinet)) != HeaderStatus::Ok)
            return status;
        if ((status = ReadName(data, size, pos, header.prevDisk)) != HeaderStatus::Ok)
            return status;
    }
    if (header.HasNext()) {
        if ((status = ReadName(data, size, pos, header.nextCabinet)) != HeaderStatus::Ok)
            return status;
        if ((status = ReadName(data, size, pos, header.nextDisk)) != HeaderStatus::Ok)
            return status;
    }
    header.end = pos;
    return HeaderStatus::Ok;
}

const char* HeaderStatusText(HeaderStatus status) {
    switch (status) {
        case HeaderStatus::Ok:
            return "ok";
        case HeaderStatus::NotCabinet:
            return "not a cabinet";
        case HeaderStatus::BadVersion:
            return "unsupported cabinet version";
        case HeaderStatus::Truncated:
            return "cabinet header is cut short";
        case HeaderStatus::NameTooLong:
            return "cabinet name in the header is too long";
    }
    // Reached only for a value outside the enumeration.
    return "bad cabinet header";
}

}  // namespace cabsign
