// Cores that threads of a parallel create are not using at the moment, which
// a compressor may borrow for a second thread inside one folder (a folder
// is one stream: with fewer folders left than threads, the rest would sit
// idle). Borrowing never changes a compressor's output, only its speed.
#pragma once

#include <atomic>

namespace cabbuild {

class SpareCores {
  public:
    explicit SpareCores(int spare = 0) : spare_(spare) {}

    // A thread that starts work takes its core back even when a compressor
    // holds it: for a moment there is one thread too many, never a wait.
    void Occupy() { spare_.fetch_sub(1, std::memory_order_relaxed); }
    void Release() { spare_.fetch_add(1, std::memory_order_relaxed); }
    // A borrower's core, if one is free.
    bool TryBorrow() {
        int n = spare_.load(std::memory_order_relaxed);
        while (n > 0)
            if (spare_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
        return false;
    }
    int Spare() const { return spare_.load(std::memory_order_relaxed); }

  private:
    std::atomic<int> spare_;
};

}  // namespace cabbuild
