// The MSZIP decoder behind the engine's decoder contract. Each data block is
// "CK" followed by a complete deflate stream, for the engine's 32768-byte
// output buffer; the folder's history window is what the earlier blocks
// wrote there. The decoder keeps its own copy of that window and decodes
// right after it (the decoding loop may write a few bytes past the end of a
// match), then copies the block out.
#include "decoders/mszip.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "decoders/mszip_inflate.h"

namespace mszip {

namespace {

using decoders::DECODER_ERROR_BAD_PARAMETERS;
using decoders::DECODER_ERROR_BUFFER_OVERFLOW;
using decoders::DECODER_ERROR_FAILED;
using decoders::DECODER_ERROR_NO_MEMORY;
using decoders::DECODER_ERROR_NONE;

constexpr char kSignature[4] = {'M', 'D', 'I', 'C'};
constexpr uint32_t kMaxBlockOutput = detail::kWindowSize;
constexpr uint32_t kInputSlack = 12;  // a deflate stream may be slightly larger than its output

struct DecoderState {
    detail::DynamicTables tables;
    // Which buffer this folder writes into and how many bytes at its start
    // the folder has written; back-references may read only those. A
    // different buffer starts without history, as it always has.
    const uint8_t* historyBuffer;
    uint32_t historyBytes;
    // Those bytes, as written, and after them the block being decoded: its
    // matches then read history and output alike, with no branch between.
    uint8_t window[2 * detail::kWindowSize];
};

struct DecoderHandle {
    char signature[4];
    PFNFREE free;
    uint32_t maxOutput;
    DecoderState* state;
};

DecoderHandle* CheckedHandle(void* handle) {
    auto* h = static_cast<DecoderHandle*>(handle);
    if (h == nullptr || std::memcmp(h->signature, kSignature, sizeof kSignature) != 0)
        return nullptr;
    return h;
}

}  // namespace

int DecoderCreate(uint32_t* maxOutput, const decoders::DecoderConfig* /*config*/, PFNALLOC alloc,
                  PFNFREE free, uint32_t* inputSize, void** handle,
                  const decoders::DecoderFileCallbacks* /*files*/) {
    if (maxOutput == nullptr || inputSize == nullptr) return DECODER_ERROR_BAD_PARAMETERS;
    if (*maxOutput == 0 || *maxOutput > kMaxBlockOutput) *maxOutput = kMaxBlockOutput;
    *inputSize = *maxOutput + kInputSlack;
    if (handle == nullptr) return DECODER_ERROR_NONE;

    *handle = nullptr;
    if (alloc == nullptr || free == nullptr) return DECODER_ERROR_BAD_PARAMETERS;
    void* handleMemory = alloc(sizeof(DecoderHandle));
    if (handleMemory == nullptr) return DECODER_ERROR_NO_MEMORY;
    void* stateMemory = alloc(sizeof(DecoderState));
    if (stateMemory == nullptr) {
        free(handleMemory);
        return DECODER_ERROR_NO_MEMORY;
    }
    auto* state = new (stateMemory) DecoderState{};
    detail::GetFixedTables();  // built once per process, here rather than in the first block

    auto* h = new (handleMemory) DecoderHandle{};
    std::memcpy(h->signature, kSignature, sizeof kSignature);
    h->free = free;
    h->maxOutput = *maxOutput;
    h->state = state;
    *handle = h;
    return DECODER_ERROR_NONE;
}

int DecoderDecompress(void* handle, const uint8_t* input, uint32_t inputCount, uint8_t* output,
                      uint32_t* size) {
    DecoderHandle* h = CheckedHandle(handle);
    if (h == nullptr || size == nullptr) return DECODER_ERROR_BAD_PARAMETERS;
    if (inputCount > h->maxOutput + kInputSlack) return DECODER_ERROR_BUFFER_OVERFLOW;
    if (input == nullptr || inputCount < 2 || input[0] != 'C' || input[1] != 'K')
        return DECODER_ERROR_FAILED;
    const uint32_t space = std::min(*size, h->maxOutput);
    if (output == nullptr && space != 0) return DECODER_ERROR_BAD_PARAMETERS;

    DecoderState& state = *h->state;
    const uint32_t history = state.historyBuffer == output ? state.historyBytes : 0;
    uint8_t* const block = state.window + detail::kWindowSize;
    const detail::InflateJob job{input + 2, inputCount - 2u, block, space, history};
    uint32_t produced = 0;
    const bool decoded = detail::Inflate(state.tables, job, &produced);
    // The output buffer gets what was decoded, as when it was decoded there.
    if (produced != 0) std::memcpy(output, block, produced);
    if (!decoded) {
        // The folder's history is damaged; nothing may refer back into it.
        state.historyBuffer = nullptr;
        state.historyBytes = 0;
        return DECODER_ERROR_FAILED;
    }
    std::memcpy(state.window, block, produced);
    state.historyBuffer = output;
    state.historyBytes = std::max(history, produced);
    *size = produced;
    return DECODER_ERROR_NONE;
}

int DecoderReset(void* handle) {
    DecoderHandle* h = CheckedHandle(handle);
    if (h == nullptr) return DECODER_ERROR_BAD_PARAMETERS;
    // A new folder: nothing in the output buffer is its history yet.
    h->state->historyBuffer = nullptr;
    h->state->historyBytes = 0;
    return DECODER_ERROR_NONE;
}

int DecoderDestroy(void* handle) {
    DecoderHandle* h = CheckedHandle(handle);
    if (h == nullptr) return DECODER_ERROR_BAD_PARAMETERS;
    std::memset(h->signature, 0, sizeof h->signature);
    PFNFREE free = h->free;
    free(h->state);
    free(h);
    return DECODER_ERROR_NONE;
}

}  // namespace mszip
