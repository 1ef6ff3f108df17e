// MSZIP folders with libdeflate: each frame becomes "CK" and a complete raw
// deflate stream of that frame alone. libdeflate takes no preset dictionary,
// so no match reaches into the previous frame; in exchange every frame
// stands on its own.
#include <libdeflate.h>

#include <stdexcept>

#include "cabbuild/mszip_frame.h"

namespace cabbuild {

namespace {

using mszip_frame::kMaxPayload;

class MszipLibdeflateCompressor final : public FolderCompressor {
  public:
    explicit MszipLibdeflateCompressor(int level)
        : compressor_(libdeflate_alloc_compressor(level)) {
        if (!compressor_) throw std::runtime_error("libdeflate_alloc_compressor failed");
    }
    ~MszipLibdeflateCompressor() override { libdeflate_free_compressor(compressor_); }
    MszipLibdeflateCompressor(const MszipLibdeflateCompressor&) = delete;
    MszipLibdeflateCompressor& operator=(const MszipLibdeflateCompressor&) = delete;

    uint16_t TypeWord() const override { return mszip_frame::kTypeMszip; }

    std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) override {
        if (frame.size() > kFrameSize)
            throw std::invalid_argument("MSZIP frame larger than 32768 bytes");
        // A stream that would not fit the decoder's limit is not finished
        // (libdeflate returns 0) and the frame goes stored.
        std::vector<uint8_t> payload(kMaxPayload);
        payload[0] = 'C';
        payload[1] = 'K';
        const size_t n = libdeflate_deflate_compress(compressor_, frame.data(), frame.size(),
                                                     payload.data() + 2, payload.size() - 2);
        if (n == 0) return mszip_frame::Stored(frame);
        payload.resize(2 + n);
        return payload;
    }

    // Every frame stands alone: any run length would do.
    size_t FramesPerRun() const override { return mszip_frame::kFramesPerRun; }

    std::vector<uint8_t> StartRun(std::span<const uint8_t>,
                                  std::span<const uint8_t> frame) override {
        return CompressBlock(frame);
    }

  private:
    libdeflate_compressor* compressor_;
};

}  // namespace

std::unique_ptr<FolderCompressor> MakeMszipLibdeflateCompressor(int level) {
    if (level < 0 || level > 12) return nullptr;
    return std::make_unique<MszipLibdeflateCompressor>(level);
}

// Our own deflate (mszip_deflate_compressor.cpp), by measurement
// (bench_compress, whole corpus, level 6): 0.998 x the size zlib with the
// previous frame as dictionary gives (1.000 x gzip -6) at 2.1 x gzip -6's
// speed on one core, where zlib+dictionary ran at 0.9-1.06 x; libdeflate is
// faster still per frame, but frames compressed on their own come out 4%
// (machine code) to 20% (text) larger at every level, more than any level
// of libdeflate wins back. Both cores are used by compressing runs of
// frames side by side (see BlockPipeline).
std::unique_ptr<FolderCompressor> MakeMszipCompressor(int level) {
    return MakeMszipDeflateCompressor(level);
}

}  // namespace cabbuild
