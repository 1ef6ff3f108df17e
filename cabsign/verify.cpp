/*
 * Checks cabinets for a signature block and, in VerifyCabinet and VerifySet, for a valid
 * signature. Each check reads the header-area prefix with ReadPrefix, parses it and decodes the
 * block with ParseSigned, and records a Verdict with a worded detail in a CabinetCheck.
 * VerifyCabinet then streams the rest of the source once through an Ed25519ph state, with the
 * prefix's signature bytes zeroed as at signing and every byte optionally copied to a sink. It
 * compares the byte count with cbCabinet before checking the signature. VerifySet opens cabinets
 * through a SetReader one by one, following each header's next-cabinet name, and requires each to
 * agree with the first.
 */
#include "cabsign/verify.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace cabsign {
namespace {

constexpr size_t kChunk = 1 << 20;

// Reads the prefix in which the header area of a signed cabinet must lie.
bool ReadPrefix(ByteSource& source, std::vector<uint8_t>& prefix, CabinetCheck& check) {
    // A file shorter than kMaxSignedHeaderArea simply gives a shorter prefix; later reads continue
    // from where the prefix stopped.
    prefix.resize(kMaxSignedHeaderArea);
    const std::ptrdiff_t n = ReadFully(source, prefix.data(), prefix.size());
    if (n < 0) {
        check.verdict = Verdict::ReadFailed;
        check.detail = "cannot be read";
        return false;
    }
    prefix.resize(static_cast<size_t>(n));
    return true;
}

// Fills header and block from the prefix; false with the verdict set when
// the cabinet is not a signed one.
bool ParseSigned(const std::vector<uint8_t>& prefix, CabinetCheck& check) {
    const HeaderStatus status = ParseHeaderArea(prefix.data(), prefix.size(), check.header);
    if (status != HeaderStatus::Ok) {
        // A reserve too large for a signature block can run past the prefix
        // without the cabinet being damaged: that one is merely unsigned.
        if (status == HeaderStatus::Truncated && check.header.reservePresent &&
            check.header.cbCFHeader > kBlockSize) {
            check.verdict = Verdict::Unsigned;
            check.detail = "unsigned";
            return false;
        }
        check.verdict = Verdict::NotCabinet;
        check.detail = HeaderStatusText(status);
        return false;
    }
    // DecodeBlock requires a reserve of exactly kBlockSize bytes, so a reserve of another size, or
    // one without the tag or with bad fields, counts as unsigned rather than damaged.
    if (!check.header.reservePresent ||
        !DecodeBlock(prefix.data() + kReserveOffset, check.header.cbCFHeader, check.block)) {
        check.verdict = Verdict::Unsigned;
        check.detail = "unsigned";
        return false;
    }
    return true;
}

}  // namespace

CabinetCheck InspectCabinet(ByteSource& source) {
    CabinetCheck check;
    std::vector<uint8_t> prefix;
    if (ReadPrefix(source, prefix, check) && ParseSigned(prefix, check)) {
        check.verdict = Verdict::Valid;  // well-formed; the signature is not checked here
        check.detail = "signed by key " + KeyIdText(check.block.keyId);
    }
    return check;
}

CabinetCheck VerifyCabinet(ByteSource& source, std::span<const PublicKey> keys, ByteSink* copy) {
    CabinetCheck check;
    std::vector<uint8_t> prefix;
    if (!ReadPrefix(source, prefix, check) || !ParseSigned(prefix, check)) return check;

    // Keys are matched by identifier only, and the first trusted key with that identifier is used.
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const PublicKey& k) { return k.Id() == check.block.keyId; });
    if (key == keys.end()) {
        check.verdict = Verdict::UnknownKey;
        check.detail = "signed by unknown key " + KeyIdText(check.block.keyId);
        return check;
    }
    if (!StartSodium()) {
        check.verdict = Verdict::ReadFailed;
        check.detail = "cryptography library cannot start";
        return check;
    }

    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    // The prefix is hashed with the signature taken as zero and copied as it is.
    std::vector<uint8_t> hashed = prefix;
    // Zeroing mirrors SignedWriter, which hashed the block before the signature was patched in.
    // These bytes lie inside the prefix, since the block was just decoded from it.
    std::memset(hashed.data() + kSignatureOffset, 0, kSignatureSize);
    crypto_sign_ed25519ph_update(&state, hashed.data(), hashed.size());
    // The copy receives the bytes as read, signature included. It receives them before the verdict
    // is known, so it holds bytes even when the verdict later turns out not Valid.
    if (copy != nullptr && !copy->Write(prefix.data(), prefix.size())) {
        check.verdict = Verdict::CopyFailed;
        check.detail = "cannot be copied";
        return check;
    }
    // Counts the prefix too, so total is the whole file length that is compared with cbCabinet.
    uint64_t total = prefix.size();
    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
        const std::ptrdiff_t n = source.Read(buffer.data(), buffer.size());
        if (n < 0) {
            check.verdict = Verdict::ReadFailed;
            check.detail = "cannot be read";
            return check;
        }
        if (n == 0) break;
        const auto count = static_cast<size_t>(n);
        crypto_sign_ed25519ph_update(&state, buffer.data(), count);
        if (copy != nullptr && !copy->Write(buffer.data(), count)) {
            check.verdict = Verdict::CopyFailed;
            check.detail = "cannot be copied";
            return check;
        }
        total += count;
    }
    // Size is checked before the signature, so a cut or extended file reports WrongSize rather
    // than BadSignature. Example: with cbCabinet 1000 and 900 bytes read, the detail is "cut short
    // (900 of 1000 bytes)".
    if (total != check.header.cbCabinet) {
        check.verdict = Verdict::WrongSize;
        check.detail = total < check.header.cbCabinet
                           ? "cut short (" + std::to_string(total) + " of " +
                                 std::to_string(check.header.cbCabinet) + " bytes)"
                           : "has " + std::to_string(total - check.header.cbCabinet) +
                                 " bytes more than its header says";
        return check;
    }
    if (crypto_sign_ed25519ph_final_verify(&state, check.block.signature.data(),
                                           key->bytes.data()) != 0) {
        check.verdict = Verdict::BadSignature;
        check.detail = "bad signature";
        return check;
    }
    check.verdict = Verdict::Valid;
    check.detail = "signed by key " + KeyIdText(check.block.keyId);
    return check;
}

// storedName is empty for position 0; after that it holds the next-cabinet name from the previous
// header.
SetCheck VerifySet(SetReader& reader, std::span<const PublicKey> keys, bool mustStartSet) {
    SetCheck result;
    std::string storedName;
    for (unsigned position = 0;; ++position) {
        std::string shown, error;
        std::unique_ptr<ByteSource> source = reader.Open(position, storedName, shown, error);
        if (!source) {
            result.reason = error;
            return result;
        }
        // fail fills in the reason and returns a copy of result with valid still false.
        // failedVerdict stays Valid unless the cabinet's own check failed.
        const auto fail = [&](const std::string& why) {
            result.reason = shown + ": " + why;
            return result;
        };
        CabinetCheck check = VerifyCabinet(*source, keys, reader.CopyFor(position));
        if (check.verdict != Verdict::Valid) {
            result.failedVerdict = check.verdict;
            return fail(check.detail);
        }
        const HeaderArea& header = check.header;
        const SignatureBlock& block = check.block;
        // The signed position must equal the number in the header, and the previous-link flag must
        // agree with it.
        if (block.member != header.iCabinet)
            return fail("signed as cabinet " + std::to_string(block.member + 1) +
                        " of its set but numbered " + std::to_string(header.iCabinet + 1));
        if (header.HasPrev() != (block.member > 0))
            return fail("its previous-cabinet link does not match its place in the set");
        // Without mustStartSet the check may begin in the middle of a set; later cabinets are then
        // counted from the first one's member.
        if (position == 0) {
            if (mustStartSet && block.member != 0) return fail("not the first cabinet of its set");
        } else {
            const CabinetCheck& first = result.members.front();
            // Example: starting at member 2, position 1 must be member 3 and position 2 member 4.
            const unsigned expected = first.block.member + position;
            if (block.member != expected)
                return fail("is cabinet " + std::to_string(block.member + 1) + " of its set, " +
                            std::to_string(expected + 1) + " expected here");
            // Comparing with the first cabinet suffices, because every earlier cabinet passed the
            // same comparison.
            if (block.memberCount != first.block.memberCount ||
                block.setDigest != first.block.setDigest || header.setID != first.header.setID)
                return fail("was not signed together with the cabinets before it");
            if (block.keyId != first.block.keyId)
                return fail("signed by key " + KeyIdText(block.keyId) + ", the set by key " +
                            KeyIdText(first.block.keyId));
        }
        // Each later member is the first's plus its position, and DecodeBlock keeps member below
        // memberCount. The loop therefore ends after at most memberCount minus the first member
        // cabinets, at the last one.
        const bool last = block.member + 1 == block.memberCount;
        if (last == header.HasNext())
            return fail(last ? "names a next cabinet after the last one of its set"
                             : "names no next cabinet but its set has more");
        // Only the stored name is passed on; the reader turns it into the next source.
        storedName = header.nextCabinet;
        // check is moved in only after all comparisons, so members holds just the cabinets that
        // passed.
        result.members.push_back(std::move(check));
        if (last) break;
    }
    result.valid = true;
    return result;
}

}  // namespace cabsign
