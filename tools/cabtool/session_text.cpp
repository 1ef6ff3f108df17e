/*
 * Turns engine results and stored names into text for display: FdiErrorText maps an FDIERROR code
 * to a short phrase, SplitPath cuts a cabinet path into its folder and file name, and DisplayName
 * gives a stored name in UTF-8, escaping the bytes instead when conversion fails. None of the
 * functions keeps state, so they can be called in any order.
 */
#include "tools/cabtool/session_text.h"

#include <cstdio>

#include "cabclient/stored_name.h"
#include "fdi/fdi.h"

namespace cabtool {

const char* FdiErrorText(int code) {
    switch (code) {
        case FDIERROR_CABINET_NOT_FOUND:
            return "cabinet not found";
        case FDIERROR_NOT_A_CABINET:
            return "not a cabinet";
        case FDIERROR_UNKNOWN_CABINET_VERSION:
            return "unknown cabinet version";
        case FDIERROR_CORRUPT_CABINET:
            return "corrupt cabinet";
        case FDIERROR_ALLOC_FAIL:
            return "out of memory";
        case FDIERROR_BAD_COMPR_TYPE:
            return "unknown compression type";
        case FDIERROR_MDI_FAIL:
            return "data does not decompress";
        case FDIERROR_TARGET_FILE:
            return "cannot write a file";
        case FDIERROR_RESERVE_MISMATCH:
            return "reserve sizes differ from the first cabinet's";
        case FDIERROR_WRONG_CABINET:
            return "not the next cabinet of the set";
        case FDIERROR_USER_ABORT:
            return "stopped";
        // Any code not listed above, including values the engine never sends, gets this generic
        // text, so the result is never null.
        default:
            return "failed";
    }
}

// The cabinet path split at its last '/': the folder keeps the separator.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    // For "cabs/a/data1.cab" the last slash is at 6, giving folder "cabs/a/" and name "data1.cab";
    // a bare "data1.cab" gives an empty folder and the whole path as the name.
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The stored name in UTF-8 for display; bytes that don't convert are shown
// as \xNN.
std::string DisplayName(const char* stored, uint16_t attribs) {
    std::string utf8;
    // When ConvertStoredName succeeds with the help of attribs, its UTF-8 text is returned as it
    // is; otherwise the raw bytes are shown one by one below.
    if (cabclient::ConvertStoredName(stored, attribs, utf8)) return utf8;
    std::string shown;
    for (const char* p = stored; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // ASCII bytes pass through unchanged, while each byte from 0x80 up becomes four
        // characters, such as \xE9 for 0xE9, which with the terminator fills hex[5] exactly.
        if (c < 0x80) {
            shown += *p;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

}  // namespace cabtool
