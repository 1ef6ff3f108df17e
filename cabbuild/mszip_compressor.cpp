// MSZIP folders with zlib: each frame becomes "CK" and a complete raw deflate
// stream. The previous frame is the stream's preset dictionary, so matches
// reach back across blocks as the decoder's shared window allows.
#include <zlib.h>

#include <stdexcept>

#include "cabbuild/mszip_frame.h"

namespace cabbuild {

namespace {

using mszip_frame::kMaxPayload;

class MszipZlibCompressor final : public FolderCompressor {
  public:
    explicit MszipZlibCompressor(int level) {
        // memLevel 9: the largest symbol buffer, so zlib cuts fewer deflate blocks.
        if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("zlib deflateInit2 failed");
    }
    ~MszipZlibCompressor() override { deflateEnd(&stream_); }
    MszipZlibCompressor(const MszipZlibCompressor&) = delete;
    MszipZlibCompressor& operator=(const MszipZlibCompressor&) = delete;

    uint16_t TypeWord() const override { return mszip_frame::kTypeMszip; }

    std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) override {
        std::vector<uint8_t> payload = CompressFrameAfter(history_, frame);
        history_.assign(frame.begin(), frame.end());
        return payload;
    }

    bool FramesApart() const override { return true; }

    std::vector<uint8_t> CompressFrameAfter(std::span<const uint8_t> previous,
                                            std::span<const uint8_t> frame) override {
        if (frame.size() > kFrameSize)
            throw std::invalid_argument("MSZIP frame larger than 32768 bytes");
        // The decoder's window is its output buffer: the previous block is the
        // history only when it filled the whole buffer.
        if (previous.size() != kFrameSize) previous = {};
        std::vector<uint8_t> payload = Deflate(previous, frame);
        if (payload.empty() || payload.size() > kMaxPayload) payload = mszip_frame::Stored(frame);
        return payload;
    }

  private:
    std::vector<uint8_t> Deflate(std::span<const uint8_t> history, std::span<const uint8_t> frame) {
        if (deflateReset(&stream_) != Z_OK) return {};
        if (!history.empty() && deflateSetDictionary(&stream_, history.data(),
                                                     static_cast<uInt>(history.size())) != Z_OK)
            return {};
        std::vector<uint8_t> payload(2 + deflateBound(&stream_, static_cast<uLong>(frame.size())));
        payload[0] = 'C';
        payload[1] = 'K';
        stream_.next_in = const_cast<Bytef*>(frame.data());
        stream_.avail_in = static_cast<uInt>(frame.size());
        stream_.next_out = payload.data() + 2;
        stream_.avail_out = static_cast<uInt>(payload.size() - 2);
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return {};
        payload.resize(payload.size() - stream_.avail_out);
        return payload;
    }

    z_stream stream_{};
    std::vector<uint8_t> history_;
};

}  // namespace

std::unique_ptr<FolderCompressor> MakeMszipZlibCompressor(int level) {
    if (level < 0 || level > 9) return nullptr;
    return std::make_unique<MszipZlibCompressor>(level);
}

}  // namespace cabbuild
