// MSZIP folders with our own deflate: each frame becomes "CK" and a deflate
// stream of one or more blocks, cut where the data changes, the last one
// final (each with dynamic or fixed Huffman codes, whichever is smaller; a
// stored frame when the codes win nothing), with matches reaching back into
// the previous frame as the decoder's shared window allows.
//
// The match finder's chains run on through a run of frames
// (mszip_frame::kFramesPerRun) and start afresh from the frame before each
// run, so runs can be compressed on several threads and still give the
// same blocks as one thread does.
#include <stdexcept>

#include "cabbuild/deflate_block_split.h"
#include "cabbuild/deflate_block_writer.h"
#include "cabbuild/deflate_match_finder.h"
#include "cabbuild/deflate_parse.h"
#include "cabbuild/mszip_frame.h"

namespace cabbuild {

namespace {

using mszip_frame::kFramesPerRun;
using mszip_frame::kMaxPayload;

class MszipDeflateCompressor final : public FolderCompressor {
  public:
    explicit MszipDeflateCompressor(int level)
        : level_(level), params_(deflate::ParamsForLevel(level)) {
        items_.resize(kFrameSize);
    }

    uint16_t TypeWord() const override { return mszip_frame::kTypeMszip; }

    std::vector<uint8_t> CompressBlock(std::span<const uint8_t> frame) override {
        if (framesInRun_ == kFramesPerRun) return StartRun(finder_.CurrentFrame(), frame);
        Check(frame);
        ++framesInRun_;
        finder_.Next(frame);
        return Compress();
    }

    size_t FramesPerRun() const override { return kFramesPerRun; }

    std::vector<uint8_t> StartRun(std::span<const uint8_t> previous,
                                  std::span<const uint8_t> frame) override {
        Check(frame);
        framesInRun_ = 1;
        finder_.Start(previous, frame);
        return Compress();
    }

  private:
    static void Check(std::span<const uint8_t> frame) {
        if (frame.size() > kFrameSize)
            throw std::invalid_argument("MSZIP frame larger than 32768 bytes");
    }

    std::vector<uint8_t> Compress() {
        const std::span<const uint8_t> frame = finder_.CurrentFrame();
        if (level_ == 0) return mszip_frame::Stored(frame);
        deflate::ParseFrame(finder_, params_, items_.data(), &segments_);
        const std::vector<size_t> ends = deflate::ChooseBlockEnds(segments_);
        if (writers_.size() < ends.size()) writers_.resize(ends.size());
        uint64_t bits = 0;
        for (size_t b = 0; b < ends.size(); ++b) {
            writers_[b].Plan(deflate::Sum(segments_, b == 0 ? 0 : ends[b - 1], ends[b]));
            bits += writers_[b].BlockBits();
        }
        if (bits >= deflate::BlockWriter::StoredBits(frame.size(), 0) ||
            2 + (bits + 7) / 8 > kMaxPayload)
            return mszip_frame::Stored(frame);
        // Room for the bit writer's 8-byte stores past the end.
        std::vector<uint8_t> payload(2 + (bits + 7) / 8 + 8);
        payload[0] = 'C';
        payload[1] = 'K';
        deflate::BitWriter out(payload.data() + 2);
        for (size_t b = 0; b < ends.size(); ++b) {
            const size_t first = b == 0 ? 0 : segments_[ends[b - 1] - 1].itemEnd;
            const size_t last = segments_[ends[b] - 1].itemEnd;
            writers_[b].Write(std::span(items_).subspan(first, last - first), b + 1 == ends.size(),
                              &out);
        }
        // The plan's size is what the buffer was made for: any other count
        // would be a fault of the writer, not of the data.
        if (out.Finish() != (bits + 7) / 8)
            throw std::logic_error("deflate block size differs from its plan");
        payload.resize(2 + (bits + 7) / 8);
        return payload;
    }

    int level_;
    deflate::ParseParams params_;
    deflate::MatchFinder finder_;
    std::vector<deflate::BlockWriter> writers_;  // one per block of the frame
    std::vector<deflate::Item> items_;
    std::vector<deflate::Segment> segments_;
    size_t framesInRun_ = kFramesPerRun;  // the first frame starts a run
};

}  // namespace

std::unique_ptr<FolderCompressor> MakeMszipDeflateCompressor(int level) {
    if (level < 0 || level > 9) return nullptr;
    return std::make_unique<MszipDeflateCompressor>(level);
}

}  // namespace cabbuild
