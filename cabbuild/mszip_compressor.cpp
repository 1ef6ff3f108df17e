// MSZIP folders with zlib: each frame becomes "CK" and a complete raw deflate
// stream whose history is the previous frame, so matches reach back across
// blocks as the decoder's shared window allows.
//
// One zlib stream runs on through a run of frames (mszip_frame::
// kFramesPerRun): each frame is flushed to a byte boundary and closed with
// an empty final block, and the next frame goes on in the same stream, whose
// window then holds exactly the frame before (deflate reaches back less than
// 32768 bytes). Restarting the stream for every frame, with the previous
// frame as preset dictionary, spent about 6% of the time clearing the hash
// tables and hashing the dictionary again. A run starts afresh from the
// frame before it, so runs can be compressed on several threads.
#include <zlib.h>

#include <iterator>
#include <stdexcept>

#include "cabbuild/mszip_frame.h"

namespace cabbuild {

namespace {

using mszip_frame::kFramesPerRun;
using mszip_frame::kMaxPayload;

// An empty final block with fixed codes: header bits 1 (final), 01 (fixed),
// then the 7-bit end-of-block code 0, from a byte boundary.
constexpr uint8_t kEmptyFinalBlock[] = {0x03, 0x00};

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
        std::vector<uint8_t> payload =
            framesInRun_ == kFramesPerRun ? StartRun(history_, frame) : Continue(frame);
        history_.assign(frame.begin(), frame.end());
        return payload;
    }

    size_t FramesPerRun() const override { return kFramesPerRun; }

    std::vector<uint8_t> StartRun(std::span<const uint8_t> previous,
                                  std::span<const uint8_t> frame) override {
        // The decoder's window is its output buffer: the previous block is the
        // history only when it filled the whole buffer.
        if (previous.size() != kFrameSize) previous = {};
        if (deflateReset(&stream_) != Z_OK ||
            (!previous.empty() && deflateSetDictionary(&stream_, previous.data(),
                                                       static_cast<uInt>(previous.size())) != Z_OK))
            throw std::runtime_error("zlib could not start a stream");
        framesInRun_ = 0;
        return Continue(frame);
    }

  private:
    std::vector<uint8_t> Continue(std::span<const uint8_t> frame) {
        if (frame.size() > kFrameSize)
            throw std::invalid_argument("MSZIP frame larger than 32768 bytes");
        ++framesInRun_;
        std::vector<uint8_t> payload = Deflate(frame);
        // Over the decoder's limit: the stored frame, which the decoder's
        // window takes in just as well, so the stream goes on unchanged.
        if (payload.size() > kMaxPayload) payload = mszip_frame::Stored(frame);
        return payload;
    }

    std::vector<uint8_t> Deflate(std::span<const uint8_t> frame) {
        // The signature goes in by the range constructor: g++ 12 at -O3
        // reports a false null dereference for stores into a presized vector.
        const uint8_t signature[] = {'C', 'K'};
        std::vector<uint8_t> payload(std::begin(signature), std::end(signature));
        payload.resize(2 + deflateBound(&stream_, static_cast<uLong>(frame.size())) + 16);
        stream_.next_in = const_cast<Bytef*>(frame.data());
        stream_.avail_in = static_cast<uInt>(frame.size());
        size_t used = 2;
        for (;;) {
            stream_.next_out = payload.data() + used;
            stream_.avail_out = static_cast<uInt>(payload.size() - used);
            if (deflate(&stream_, Z_SYNC_FLUSH) != Z_OK)
                throw std::runtime_error("zlib deflate failed");
            used = payload.size() - stream_.avail_out;
            // Flushed completely once zlib leaves output space unused.
            if (stream_.avail_out != 0) break;
            payload.resize(payload.size() * 2);
        }
        payload.resize(used);
        payload.insert(payload.end(), std::begin(kEmptyFinalBlock), std::end(kEmptyFinalBlock));
        return payload;
    }

    z_stream stream_{};
    size_t framesInRun_ = kFramesPerRun;  // the first frame starts a run
    std::vector<uint8_t> history_;
};

}  // namespace

std::unique_ptr<FolderCompressor> MakeMszipZlibCompressor(int level) {
    if (level < 0 || level > 9) return nullptr;
    return std::make_unique<MszipZlibCompressor>(level);
}

}  // namespace cabbuild
