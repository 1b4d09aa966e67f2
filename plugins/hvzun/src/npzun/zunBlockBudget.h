// The memory all block uploads of the process may hold for their blocks
// together. An upload takes its share before it reads a block and gives it
// back at the end of its run; when the budget is spent it waits for its
// turn (first come, first served), and a stop ends the wait. A page that
// starts many uploads, or a server that never reads, thus never makes the
// browser hold more than the budget in blocks.
#ifndef NPZUN_ZUNBLOCKBUDGET_H
#define NPZUN_ZUNBLOCKBUDGET_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

class CZunBlockBudget {
public:
    static constexpr uint64_t kBudgetBytes = 256ull << 20;
    // How often a waiting upload looks at its stop flag.
    static constexpr int kStopSliceMs = 20;

    // The one budget of the process.
    static CZunBlockBudget& Instance();

    explicit CZunBlockBudget(uint64_t limit) : m_limit(limit) {}
    CZunBlockBudget(const CZunBlockBudget&) = delete;
    CZunBlockBudget& operator=(const CZunBlockBudget&) = delete;

    // The most one upload can be granted: the whole budget.
    uint64_t Limit() const;
    // Takes `bytes` (at most Limit()), waiting for its turn until they fit;
    // `waited` tells whether it had to. False, with nothing taken, when
    // `stop` was raised first.
    bool Acquire(uint64_t bytes, const std::atomic<int32_t>* stop, bool& waited);
    void Release(uint64_t bytes);

    uint64_t Held() const;
    // The most held at once since construction or the last ResetPeak.
    uint64_t Peak() const;
    // Uploads waiting for their turn now.
    std::size_t Waiting() const;
    void ResetPeak();
    // Test seam: another limit (only while nothing is held).
    void SetLimitForTest(uint64_t limit);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_limit;
    uint64_t m_held = 0;
    uint64_t m_peak = 0;
    uint64_t m_nextTicket = 0;
    std::deque<uint64_t> m_queue;  // tickets waiting, oldest first
};

// A share of the budget, given back when the holder goes.
class CZunBlockGrant {
public:
    CZunBlockGrant() = default;
    ~CZunBlockGrant() { Reset(); }
    CZunBlockGrant(const CZunBlockGrant&) = delete;
    CZunBlockGrant& operator=(const CZunBlockGrant&) = delete;

    // See CZunBlockBudget::Acquire; an earlier share is given back first.
    bool Acquire(CZunBlockBudget& budget, uint64_t bytes, const std::atomic<int32_t>* stop,
                 bool& waited);
    void Reset();
    uint64_t bytes() const { return m_bytes; }

private:
    CZunBlockBudget* m_budget = nullptr;
    uint64_t m_bytes = 0;
};

#endif
