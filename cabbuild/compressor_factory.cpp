/*
 * Creates folder compressors from method texts such as "mszip:6" or "quantum:18:3", checking each
 * number against its range, and supplies the stored method plus default StartRun and CompressGroup
 * for compressors that work frame by frame.
 */
#include <charconv>

#include "cabbuild/folder_compressor.h"

namespace cabbuild {

namespace {

class StoredCompressor final : public FolderCompressor {
  public:
    // Type word 0, with the bytes copied unchanged.
    uint16_t TypeWord() const override { return 0; }
    std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) override {
        return {frame.begin(), frame.end()};
    }
};

// The whole text must be one decimal integer in [lo, hi]: an empty text or trailing characters
// fail, and *value is written even when only the range check fails.
bool ParseParameter(const std::string& text, int lo, int hi, int* value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && *value >= lo && *value <= hi;
}

}  // namespace

// The default ignores the first span and compresses the frame alone.
std::vector<uint8_t> FolderCompressor::StartRun(std::span<const uint8_t>,
                                                std::span<const uint8_t> frame) {
    return CompressBlock(frame);
}

// One independent block per frame, matching AddFolder's group path, which takes one block for each
// frame of the group.
std::vector<std::vector<uint8_t>> FolderCompressor::CompressGroup(
    std::span<const std::span<const uint8_t>> frames) {
    std::vector<std::vector<uint8_t>> blocks;
    blocks.reserve(frames.size());
    for (std::span<const uint8_t> frame : frames) blocks.push_back(CompressBlock(frame));
    return blocks;
}

std::unique_ptr<FolderCompressor> MakeStoredCompressor() {
    return std::make_unique<StoredCompressor>();
}

std::unique_ptr<FolderCompressor> MakeCompressor(const std::string& method, std::string* error) {
    // Splits at the first colon: "lzx:18" gives name lzx and parameter 18; with no colon the
    // parameter is empty and the default is used.
    auto colon = method.find(':');
    std::string name = method.substr(0, colon);
    std::string param = colon == std::string::npos ? "" : method.substr(colon + 1);
    struct Method {
        const char* name;
        int lo, hi, def;
        std::unique_ptr<FolderCompressor> (*make)(int);
    };
    static const Method methods[] = {
        {"mszip", 0, 9, 6, MakeMszipCompressor},
        {"lzx", 15, 21, 21, MakeLzxCompressor},
    };
    // "none" takes no parameter, so "none:0" matches no method and gets the unknown-method error.
    if (name == "none" && colon == std::string::npos) return MakeStoredCompressor();
    if (name == "quantum") {
        // quantum[:BITS[:LEVEL]]: the level picks the parse (speed against size).
        const auto second = colon == std::string::npos ? colon : method.find(':', colon + 1);
        // For "quantum:18:3" the bits come from the parameter up to its own colon (18) and the
        // level from after the second colon (3); "quantum" alone keeps both defaults.
        int bits = 21, level = kQuantumDefaultLevel;
        const std::string bitsText = param.substr(0, param.find(':'));
        if (colon != std::string::npos &&
            (!ParseParameter(bitsText, 10, 21, &bits) ||
             (second != std::string::npos &&
              !ParseParameter(method.substr(second + 1), 1, kQuantumLevels, &level)))) {
            *error = "bad parameter for quantum: '" + param + "' (allowed 10..21, then :1.." +
                     std::to_string(kQuantumLevels) + ")";
            return nullptr;
        }
        return MakeQuantumCompressor(bits, level);
    }
    for (const auto& m : methods) {
        if (name != m.name) continue;
        int value = m.def;
        if (colon != std::string::npos && !ParseParameter(param, m.lo, m.hi, &value)) {
            *error = "bad parameter for " + name + ": '" + param + "' (allowed " +
                     std::to_string(m.lo) + ".." + std::to_string(m.hi) + ")";
            return nullptr;
        }
        // A maker may return null, which is reported as the method being unavailable.
        auto compressor = m.make(value);
        if (!compressor) *error = "compression method " + name + " is not available";
        return compressor;
    }
    *error = "unknown compression method '" + method +
             "' (none, mszip[:0..9], lzx[:15..21], quantum[:10..21[:1.." +
             std::to_string(kQuantumLevels) + "]])";
    return nullptr;
}

}  // namespace cabbuild
