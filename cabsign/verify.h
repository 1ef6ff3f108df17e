// Checking signed cabinets: one cabinet, or a cabinet and the rest of its set.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cabsign/byte_stream.h"
#include "cabsign/header_area.h"
#include "cabsign/keys.h"
#include "cabsign/signature_block.h"

namespace cabsign {

enum class Verdict {
    Valid,
    NotCabinet,    // the header area cannot be read
    Unsigned,      // no signature block in the header reserve
    UnknownKey,    // signed by a key that is not trusted
    BadSignature,  // the bytes are not what the key signed
    WrongSize,     // the file is longer or shorter than its header says
    ReadFailed,    // the source reported an error
    CopyFailed,    // the copy could not be written
};

struct CabinetCheck {
    Verdict verdict = Verdict::NotCabinet;
    std::string detail;    // the reason in words, for messages
    HeaderArea header;     // valid from Unsigned on
    SignatureBlock block;  // valid from UnknownKey on
};

// Reads the whole cabinet once, front to back, and checks its signature
// against the trusted keys. Every byte read is also written to `copy` when it
// is given, so a caller can keep exactly the bytes that were checked.
CabinetCheck VerifyCabinet(ByteSource& source, std::span<const PublicKey> keys,
                           ByteSink* copy = nullptr);

// Reads only the header area: whether the cabinet carries a signature block
// and what it says (nothing is verified).
CabinetCheck InspectCabinet(ByteSource& source);

// Opens the cabinets of a set one after the other for VerifySet.
class SetReader {
  public:
    virtual ~SetReader() = default;
    // position 0 is the cabinet the check starts with; later positions are
    // the cabinet that the previous one names as next (`storedName`, the
    // bytes stored in its header). Null with *error when it cannot be opened.
    // `shownName` is how messages call the cabinet.
    virtual std::unique_ptr<ByteSource> Open(unsigned position, const std::string& storedName,
                                             std::string& shownName, std::string& error) = 0;
    // Where the checked bytes of that cabinet are to be copied, or null.
    virtual ByteSink* CopyFor(unsigned /*position*/) { return nullptr; }
};

struct SetCheck {
    bool valid = false;
    std::string reason;  // one line, naming the cabinet at fault
    // The failing cabinet's own verdict; Valid when each cabinet is sound
    // but they don't form the set (or a cabinet could not be opened).
    Verdict failedVerdict = Verdict::Valid;
    std::vector<CabinetCheck> members;
};

// Checks the starting cabinet and every following cabinet of its set. Each
// must carry a valid signature by a trusted key, all by the same key, with
// the same set digest and member count, at consecutive positions that match
// their place in the set, the last naming no next cabinet.
// `mustStartSet`: the starting cabinet must be the first of its set.
SetCheck VerifySet(SetReader& reader, std::span<const PublicKey> keys, bool mustStartSet);

}  // namespace cabsign
