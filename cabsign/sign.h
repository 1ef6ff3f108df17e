// Signing cabinets: the cabinet's bytes are copied with a signature block
// put into its header reserve. A cabinet without a header reserve gets one;
// the offsets that it moves (the file list, every folder's data) are
// adjusted, and nothing else changes, so the files inside stay the same.
#pragma once

#include <string>
#include <vector>

#include "cabsign/byte_stream.h"
#include "cabsign/keys.h"
#include "cabsign/signature_block.h"

namespace cabsign {

struct SignRequest {
    uint16_t member = 0;       // position in the set, from 0
    uint16_t memberCount = 1;  // cabinets in the set
    SetDigest setDigest{};
};

// Writes the signed cabinet to `sink` (the signature itself last, with
// WriteAt). Refuses, with *error, a cabinet whose header reserve already
// holds something other than a signature block, one whose place in its set
// does not match the request, and one that would grow past 4 GiB.
bool WriteSignedCabinet(ByteSource& source, ByteSink& sink, const SecretKey& key,
                        const SignRequest& request, std::string* error);

// The digest that ties the cabinets of one set together: a BLAKE2b hash of
// all their bytes, so cabinets of different sets never share it.
class SetDigestBuilder {
  public:
    SetDigestBuilder();
    // Hashes the whole source; false on a read error.
    bool Add(ByteSource& source);
    SetDigest Finish();

  private:
    alignas(64) unsigned char state_[384];
};

// Signs a set held in memory (cabinet 0 first), replacing each cabinet's
// bytes by its signed form.
bool SignCabinetSet(std::vector<std::vector<uint8_t>>& cabinets, const SecretKey& key,
                    std::string* error);

}  // namespace cabsign
