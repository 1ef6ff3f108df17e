#include "cabbuild/deflate_match_finder.h"

#include <algorithm>

namespace cabbuild::deflate {

namespace {

// Bytes past the frame that matching may read (a whole match and a word).
constexpr size_t kPadding = kMaxMatch + 8;
// A run's first position: far enough from 0, the empty chain, that no
// chain ever leads there.
constexpr uint32_t kFirstPosition = 2 * kWindow;

}  // namespace

MatchFinder::MatchFinder()
    : window_(2 * kWindow + kPadding, 0),
      head_(size_t{1} << kHashBits, 0),
      head3_(size_t{1} << kHash3Bits, 0),
      prev_(kChainMask + 1, 0) {}

void MatchFinder::Start(std::span<const uint8_t> previous, std::span<const uint8_t> frame) {
    std::fill(head_.begin(), head_.end(), 0);
    std::fill(head3_.begin(), head3_.end(), 0);
    windowStart_ = kFirstPosition - kWindow;
    frameStart_ = kFirstPosition;
    const bool history = previous.size() == kWindow;
    if (history) std::memmove(window_.data(), previous.data(), kWindow);
    oldest_ = history ? windowStart_ : frameStart_;
    LoadFrame(frame);
    if (history) InsertRange(windowStart_, frameStart_);
}

void MatchFinder::Next(std::span<const uint8_t> frame) {
    if (frameEnd_ - frameStart_ != kWindow) {
        Start({}, frame);
        return;
    }
    std::memcpy(window_.data(), window_.data() + kWindow, kWindow);
    windowStart_ += kWindow;
    const uint32_t previousStart = frameStart_;
    frameStart_ = frameEnd_;
    oldest_ = windowStart_;
    LoadFrame(frame);
    // The last positions of the previous frame waited for their next bytes.
    InsertRange(std::max(previousStart, frameStart_ - 3), frameStart_);
}

void MatchFinder::LoadFrame(std::span<const uint8_t> frame) {
    uint8_t* to = window_.data() + kWindow;
    if (!frame.empty()) std::memcpy(to, frame.data(), frame.size());
    // Zeros after the frame: what matching reads past it is then the same
    // however this finder was used before, and so is its output.
    std::memset(to + frame.size(), 0, kPadding);
    frameEnd_ = frameStart_ + static_cast<uint32_t>(frame.size());
}

void MatchFinder::InsertRange(uint32_t from, uint32_t to) {
    // Only positions whose four hashed bytes are all known.
    to = std::min(to, frameEnd_ >= 3 ? frameEnd_ - 3 : 0);
    MatchCursor cursor = Cursor();
    for (uint32_t pos = from; pos < to; ++pos) cursor.Insert(pos);
}

}  // namespace cabbuild::deflate
