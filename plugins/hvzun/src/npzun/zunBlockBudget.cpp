#include "npzun/zunBlockBudget.h"

#include <algorithm>
#include <cassert>
#include <chrono>

CZunBlockBudget& CZunBlockBudget::Instance()
{
    // Never destroyed: an upload left to end on its own may give its share
    // back while the process ends.
    static CZunBlockBudget* const budget = new CZunBlockBudget(kBudgetBytes);
    return *budget;
}

uint64_t CZunBlockBudget::Limit() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_limit;
}

bool CZunBlockBudget::Acquire(uint64_t bytes, const std::atomic<int32_t>* stop, bool& waited)
{
    std::unique_lock<std::mutex> hold(m_lock);
    bytes = std::min(bytes, m_limit);
    const uint64_t ticket = m_nextTicket++;
    m_queue.push_back(ticket);
    waited = false;
    for (;;) {
        if (m_queue.front() == ticket && m_held + bytes <= m_limit)
            break;
        if (stop && stop->load() != 0) {
            m_queue.erase(std::find(m_queue.begin(), m_queue.end(), ticket));
            m_changed.notify_all();  // the next in line may be at the front now
            return false;
        }
        waited = true;
        m_changed.wait_for(hold, std::chrono::milliseconds(kStopSliceMs));
    }
    m_queue.pop_front();
    m_held += bytes;
    m_peak = std::max(m_peak, m_held);
    m_changed.notify_all();
    return true;
}

void CZunBlockBudget::Release(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    assert(bytes <= m_held);
    m_held -= std::min(bytes, m_held);
    m_changed.notify_all();
}

uint64_t CZunBlockBudget::Held() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_held;
}

uint64_t CZunBlockBudget::Peak() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_peak;
}

std::size_t CZunBlockBudget::Waiting() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_queue.size();
}

void CZunBlockBudget::ResetPeak()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_peak = m_held;
}

void CZunBlockBudget::SetLimitForTest(uint64_t limit)
{
    std::lock_guard<std::mutex> hold(m_lock);
    assert(m_held == 0);
    m_limit = limit;
    m_changed.notify_all();
}

bool CZunBlockGrant::Acquire(CZunBlockBudget& budget, uint64_t bytes,
                             const std::atomic<int32_t>* stop, bool& waited)
{
    Reset();
    if (!budget.Acquire(bytes, stop, waited))
        return false;
    m_budget = &budget;
    m_bytes = std::min(bytes, budget.Limit());
    return true;
}

void CZunBlockGrant::Reset()
{
    if (m_budget)
        m_budget->Release(m_bytes);
    m_budget = nullptr;
    m_bytes = 0;
}
