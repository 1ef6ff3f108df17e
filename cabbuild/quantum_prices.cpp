/*
 * Snapshot turns each adaptive model's cumulative frequencies into prices in 1/16 bit, as
 * 16·log2(total/freq) read from a shared table. It folds the selector's price into the literal and
 * length prices, so a lookup adds fewer terms.
 */
#include "cabbuild/quantum_prices.h"

#include <cmath>

#include "cabbuild/quantum_encoder.h"

namespace cabbuild::quantum_enc {

using quantum::kTables;
using quantum::Model;

namespace {

// Built once on first use. Entry 0 stays 0, since log2(0) has no value.
const std::array<uint16_t, quantum::kMaxTotal + 1>& LogTable() {
    static const auto table = [] {
        std::array<uint16_t, quantum::kMaxTotal + 1> t{};
        for (size_t x = 1; x < t.size(); ++x)
            t[x] = uint16_t(std::lround(16.0 * std::log2(double(x))));
        return t;
    }();
    return table;
}

// Price of every symbol of a model, indexed by symbol.
template <size_t N>
void SymbolPrices(const Model& m, std::array<uint32_t, N>& out) {
    const auto& lg = LogTable();
    for (int i = 0; i < m.entries; ++i) {
        // cumFreq falls with i, so neighbours differ by the symbol's frequency. For example, total
        // 64 and freq 16 give 96 - 64 = 32, which is 2 bits.
        const uint32_t freq = uint32_t(m.cumFreq[i] - m.cumFreq[i + 1]);
        out[m.symbol[i]] = uint32_t(lg[m.cumFreq[0]] - lg[freq]);
    }
}

}  // namespace

void Prices::Snapshot(const quantum::ModelSet& models) {
    std::array<uint32_t, 7> selector{};
    SymbolPrices(models.selector, selector);
    std::array<uint32_t, 64> lit{};
    for (unsigned k = 0; k < 4; ++k) {
        SymbolPrices(models.literal[k], lit);
        // Model k covers bytes k*64 to k*64+63, chosen by selector symbol k.
        for (unsigned s = 0; s < 64; ++s) literal_[k * 64 + s] = selector[k] + lit[s];
    }
    std::array<uint32_t, quantum::kLengthSlots> lengthSlot{};
    SymbolPrices(models.length, lengthSlot);
    for (uint32_t len = quantum::kMinLongMatch; len <= quantum::kMaxMatch; ++len) {
        const unsigned slot = LengthSlot(len - quantum::kMinLongMatch);
        length_[len] = selector[quantum::kSelectorMatchLong] + lengthSlot[slot] +
                       16u * kTables.lengthExtra[slot];
    }
    // Slots the model lacks keep kInvalid, so offsets in them are never priced.
    position4_.fill(kInvalid);
    position5_.fill(kInvalid);
    position6_.fill(kInvalid);
    SymbolPrices(models.position4, position4_);
    SymbolPrices(models.position5, position5_);
    SymbolPrices(models.position6, position6_);
    selector4_ = selector[quantum::kSelectorMatch3];
    selector5_ = selector[quantum::kSelectorMatch4];
    // Two position slots per window bit: 30 entries give a 32768-byte window, unless capped by
    // kMaxWindowBits.
    windowSize_ = uint32_t(models.position6.entries) >= 2 * quantum::kMaxWindowBits
                      ? 1u << quantum::kMaxWindowBits
                      : 1u << (models.position6.entries / 2);
}

}  // namespace cabbuild::quantum_enc
