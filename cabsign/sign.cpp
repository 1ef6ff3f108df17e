/*
 * Produces a signed copy of a cabinet, and builds the digest that ties the cabinets of a set
 * together. WriteSignedCabinet reads the header area into a prefix and checks the cabinet against
 * its requested place in the set. It then writes a rebuilt header area holding a signature block
 * whose signature bytes are zero, and streams the folder table (with shifted data offsets) and the
 * rest of the file through SignedWriter, which hashes every byte it passes on. The signature is
 * patched in last with WriteAt. PrefixedSource replays the unused part of the prefix before
 * reading further from the source. SignCabinetSet first hashes every cabinet into one set digest,
 * then signs each cabinet with that digest and its position.
 */
#include "cabsign/sign.h"

#include <sodium.h>

#include <cstring>

#include "cabsign/header_area.h"

namespace cabsign {
namespace {

// Sources and sinks are read and written in 1 MiB pieces.
constexpr size_t kChunk = 1 << 20;
// A folder entry's fixed part, whose first 4 bytes are its data start offset; cbCFFolder reserve
// bytes follow it.
constexpr size_t kFolderEntrySize = 8;
// Byte offsets inside the fixed header as this file rewrites them: cabinet size at 8, file list
// offset at 16, flags at 30.
constexpr size_t kCoffFilesOffset = 16;
constexpr size_t kFlagsOffset = 30;
constexpr size_t kCbCabinetOffset = 8;

// Stores the message only when a destination is given and always returns false, so each refusal is
// a single return statement.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// The bytes of the prefix already read, then the rest of the source.
class PrefixedSource {
  public:
    // `from` is where reading starts within the prefix. The prefix is held by reference, so it
    // must outlive this object, and `rest` must already be positioned just past the prefix's last
    // byte.
    PrefixedSource(const std::vector<uint8_t>& prefix, size_t from, ByteSource& rest)
        : prefix_(prefix), position_(from), rest_(rest) {}

    // Exactly `count` bytes, or false.
    bool ReadExact(uint8_t* out, size_t count) {
        // Loops because one Read may return fewer bytes than asked. A zero or negative count ends
        // the loop with false, leaving `out` partly filled.
        while (count > 0) {
            const std::ptrdiff_t n = Read(out, count);
            if (n <= 0) return false;
            out += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    std::ptrdiff_t Read(uint8_t* out, size_t count) {
        // A read never spans the prefix boundary. Example: with a 500-byte prefix, position 480
        // and count 100, the call returns 20 bytes and the next call reads from the source.
        if (position_ < prefix_.size()) {
            const size_t n = std::min(count, prefix_.size() - position_);
            std::memcpy(out, prefix_.data() + position_, n);
            position_ += n;
            return static_cast<std::ptrdiff_t>(n);
        }
        return rest_.Read(out, count);
    }

  private:
    const std::vector<uint8_t>& prefix_;
    size_t position_;
    ByteSource& rest_;
};

// Writes to the sink and hashes what it writes.
class SignedWriter {
  public:
    // Each byte reaches the Ed25519ph state before the sink, so the signature covers exactly what
    // was written, in write order; written_ feeds the final size check.
    explicit SignedWriter(ByteSink& sink) : sink_(sink) { crypto_sign_ed25519ph_init(&state_); }
    bool Write(const uint8_t* data, size_t count) {
        crypto_sign_ed25519ph_update(&state_, data, count);
        written_ += count;
        return sink_.Write(data, count);
    }
    uint64_t written() const { return written_; }
    // Call once, after the last Write. The block was hashed with zero signature bytes, and the
    // verifier zeroes them the same way before hashing, so patching the signature in afterwards
    // keeps the hash valid.
    bool Finish(const SecretKey& key, Signature& signature) {
        return crypto_sign_ed25519ph_final_create(&state_, signature.data(), nullptr,
                                                  key.SecretBytes()) == 0;
    }

  private:
    ByteSink& sink_;
    crypto_sign_ed25519ph_state state_;
    uint64_t written_ = 0;
};

}  // namespace

bool WriteSignedCabinet(ByteSource& source, ByteSink& sink, const SecretKey& key,
                        const SignRequest& request, std::string* error) {
    if (!StartSodium()) return Fail(error, "cryptography library cannot start");
    if (request.memberCount == 0 || request.member >= request.memberCount)
        return Fail(error, "bad position in the set");
    // The size is needed before anything is written, because cbCabinet and every shifted offset go
    // out first and the final size check compares against it.
    const int64_t size = source.Size();
    if (size < 0) return Fail(error, "cannot learn the cabinet's size");

    // Reads at most the largest header area a signed cabinet can have; a shorter file gives a
    // shorter prefix, and resize keeps only the bytes actually read.
    std::vector<uint8_t> prefix(kMaxSignedHeaderArea);
    const std::ptrdiff_t got = ReadFully(source, prefix.data(), prefix.size());
    if (got < 0) return Fail(error, "cannot read the cabinet");
    prefix.resize(static_cast<size_t>(got));

    // A header reserve is ours to fill only when it is empty or already a
    // signature block; anything else belongs to someone else.
    if (prefix.size() >= kReserveOffset && Get32(prefix.data()) == 0x4643534D &&
        (Get16(prefix.data() + kFlagsOffset) & kFlagReservePresent) != 0) {
        // The reserve size field right after the fixed header may be 0, or exactly kBlockSize with
        // the tag present. A block from an earlier signing is therefore replaced rather than
        // refused.
        const uint16_t existing = Get16(prefix.data() + kFixedHeaderSize);
        if (existing != 0 && (existing != kBlockSize || prefix.size() < kReserveOffset + 4 ||
                              !LooksLikeBlock(prefix.data() + kReserveOffset, kBlockSize)))
            return Fail(error, "its header reserve already holds " + std::to_string(existing) +
                                   " bytes of other data");
    }
    HeaderArea header;
    const HeaderStatus status = ParseHeaderArea(prefix.data(), prefix.size(), header);
    if (status != HeaderStatus::Ok) return Fail(error, HeaderStatusText(status));
    // The header's own number and its previous/next flags must agree with the request: member 0
    // has no previous link, and only the last member (member + 1 == memberCount) has no next link.
    if (header.iCabinet != request.member)
        return Fail(error, "numbered " + std::to_string(header.iCabinet + 1) +
                               " in its set, but it is cabinet " +
                               std::to_string(request.member + 1));
    if (header.HasPrev() != (request.member > 0))
        return Fail(error, "its previous-cabinet link does not match its place in the set");
    if (header.HasNext() != (request.member + 1 < request.memberCount))
        return Fail(error, "its next-cabinet link does not match its place in the set");
    // The file list offset must lie between the header area's end and the file's end, since it is
    // shifted by growth below.
    if (header.coffFiles < header.end || header.coffFiles > static_cast<uint64_t>(size))
        return Fail(error, "its file list offset lies outside the file");

    // The old reserve ends after the reserve fields plus cbCFHeader bytes, or right after the
    // fixed header when there is none. Re-signing a cabinet with a 100-byte block gives
    // oldReserveEnd = kReserveOffset + 100 and growth 0; an unreserved cabinet grows by
    // kGrowthOfUnreservedCabinet.
    const size_t oldReserveEnd =
        header.reservePresent ? kReserveOffset + header.cbCFHeader : kFixedHeaderSize;
    const size_t growth = kReserveOffset + kBlockSize - oldReserveEnd;
    const uint64_t newSize = static_cast<uint64_t>(size) + growth;
    // cbCabinet and all offsets are 32-bit. Because coffFiles and each folder start are at most
    // size, this check also keeps their shifted values in range.
    if (newSize > UINT32_MAX) return Fail(error, "too large to sign");

    // The new header area: fixed header, reserve fields, block, names.
    std::vector<uint8_t> area(kReserveOffset + kBlockSize);
    // The fixed header is copied, then only its size, file list offset and flags are overwritten;
    // the reserve-present flag is always set.
    std::memcpy(area.data(), prefix.data(), kFixedHeaderSize);
    Put32(area.data() + kCbCabinetOffset, static_cast<uint32_t>(newSize));
    Put32(area.data() + kCoffFilesOffset, static_cast<uint32_t>(header.coffFiles + growth));
    Put16(area.data() + kFlagsOffset, static_cast<uint16_t>(header.flags | kFlagReservePresent));
    Put16(area.data() + kFixedHeaderSize, kBlockSize);
    // The per-folder and per-data reserve sizes are kept, so folder entries and data blocks keep
    // their layout.
    area[kFixedHeaderSize + 2] = header.cbCFFolder;
    area[kFixedHeaderSize + 3] = header.cbCFData;
    // The block's signature stays zero here; it is hashed as zero and filled in by WriteAt at the
    // end.
    SignatureBlock block;
    block.member = request.member;
    block.memberCount = request.memberCount;
    block.keyId = key.Public().Id();
    block.setDigest = request.setDigest;
    EncodeBlock(block, area.data() + kReserveOffset);
    // Appends what followed the old reserve up to header.end (the names), so those bytes follow
    // the new block unchanged.
    area.insert(area.end(), prefix.begin() + static_cast<std::ptrdiff_t>(oldReserveEnd),
                prefix.begin() + static_cast<std::ptrdiff_t>(header.end));

    SignedWriter writer(sink);
    if (!writer.Write(area.data(), area.size())) return Fail(error, "cannot write");

    // The folder table follows the header area; each folder's data moves.
    PrefixedSource rest(prefix, header.end, source);
    // Only the first 4 bytes of each entry, the data start, change; its reserve bytes pass through
    // as read.
    std::vector<uint8_t> entry(kFolderEntrySize + header.cbCFFolder);
    for (unsigned i = 0; i < header.cFolders; ++i) {
        if (!rest.ReadExact(entry.data(), entry.size()))
            return Fail(error, "its folder table is cut short");
        const uint32_t start = Get32(entry.data());
        // A start inside the header area or past the end would be shifted to a wrong place, so it
        // is refused.
        if (start < header.end || start > static_cast<uint64_t>(size))
            return Fail(error, "folder " + std::to_string(i) + " has its data outside the file");
        Put32(entry.data(), static_cast<uint32_t>(start + growth));
        if (!writer.Write(entry.data(), entry.size())) return Fail(error, "cannot write");
    }
    // Everything after the folder table is copied unchanged until the source reports its end.
    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
        const std::ptrdiff_t n = rest.Read(buffer.data(), buffer.size());
        if (n < 0) return Fail(error, "cannot read the cabinet");
        if (n == 0) break;
        if (!writer.Write(buffer.data(), static_cast<size_t>(n)))
            return Fail(error, "cannot write");
    }
    // A file that changed while it was read would get a size that its
    // header does not state.
    if (writer.written() != newSize) return Fail(error, "the cabinet changed while it was read");

    // Signs the hash of all written bytes, then overwrites the zero signature in place; the sink
    // must accept a write back at kSignatureOffset after its sequential writes.
    Signature signature{};
    if (!writer.Finish(key, signature)) return Fail(error, "signing failed");
    if (!sink.WriteAt(kSignatureOffset, signature.data(), signature.size()))
        return Fail(error, "cannot write the signature");
    return true;
}

// state_ is raw aligned storage for the BLAKE2b state, and the static_assert proves it is large
// enough. The hash is unkeyed, with a kSetDigestSize-byte output.
SetDigestBuilder::SetDigestBuilder() {
    static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
    StartSodium();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0,
                            kSetDigestSize);
}

bool SetDigestBuilder::Add(ByteSource& source) {
    auto* state = reinterpret_cast<crypto_generichash_state*>(state_);
    std::vector<uint8_t> buffer(kChunk);
    uint64_t total = 0;
    for (;;) {
        const std::ptrdiff_t n = source.Read(buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        crypto_generichash_update(state, buffer.data(), static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    // The length keeps the boundaries between cabinets part of the digest.
    uint8_t length[8];
    // The length is appended little-endian: a total of 300 (0x12C) gives 2C 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(total >> (8 * i));
    crypto_generichash_update(state, length, sizeof length);
    return true;
}

// Call once, after the last Add.
SetDigest SetDigestBuilder::Finish() {
    SetDigest digest{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), digest.data(),
                             digest.size());
    return digest;
}

// The count must fit the 16-bit member count of the request and block.
bool SignCabinetSet(std::vector<std::vector<uint8_t>>& cabinets, const SecretKey& key,
                    std::string* error) {
    if (cabinets.empty() || cabinets.size() > UINT16_MAX)
        return Fail(error, "bad number of cabinets");
    // The digest covers the unsigned bytes of all cabinets in order, so it must be finished before
    // any cabinet is signed; every request then carries the same digest.
    SetDigestBuilder digest;
    for (const auto& bytes : cabinets) {
        MemorySource source(bytes);
        digest.Add(source);
    }
    SignRequest request;
    request.memberCount = static_cast<uint16_t>(cabinets.size());
    request.setDigest = digest.Finish();
    for (size_t i = 0; i < cabinets.size(); ++i) {
        request.member = static_cast<uint16_t>(i);
        MemorySource source(cabinets[i]);
        MemorySink signedCopy;
        std::string why;
        // On failure, cabinets before i already hold their signed bytes and the rest keep their
        // original ones.
        if (!WriteSignedCabinet(source, signedCopy, key, request, &why))
            return Fail(error, "cabinet " + std::to_string(i + 1) + ": " + why);
        // A cabinet's bytes are replaced only after its own signing succeeded.
        cabinets[i] = std::move(signedCopy.bytes);
    }
    return true;
}

}  // namespace cabsign
