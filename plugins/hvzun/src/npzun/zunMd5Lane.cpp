#include "npzun/zunMd5Lane.h"

#include <cassert>

const char CZunMd5Lane::kThreadName[] = "zunSignMD5";

CZunMd5Lane::CZunMd5Lane(PRThreadPriority priority)
{
    md5_init(&m_md5);
    m_thread = PR_CreateThread(PR_USER_THREAD, &CZunMd5Lane::Run, this, priority,
                               PR_LOCAL_THREAD, PR_JOINABLE_THREAD, 0);
}

CZunMd5Lane::~CZunMd5Lane()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_abandon = true;
    }
    Join();
}

void CZunMd5Lane::Push(const unsigned char* data, uint32_t length)
{
    if (!m_thread) {
        md5_update(&m_md5, data, length);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        assert(m_pending < kMaxQueued && !m_closing);
        m_queue[(m_head + m_pending) % kMaxQueued] = {data, length};
        ++m_pending;
    }
    m_changed.notify_all();
}

void CZunMd5Lane::WaitUntilFree(unsigned int pending)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_pending <= pending; });
}

void CZunMd5Lane::Finish(unsigned char digest[MD5_DIGEST_BYTES])
{
    Join();
    md5_final(digest, &m_md5);
}

void CZunMd5Lane::Join()
{
    if (!m_thread)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    PR_JoinThread(m_thread);
    m_thread = nullptr;
}

void CZunMd5Lane::Run(void* self)
{
    PR_SetCurrentThreadName(kThreadName);
    static_cast<CZunMd5Lane*>(self)->Loop();
}

// The piece at the head, when there is one to hash; false when the lane
// is to end.
bool CZunMd5Lane::Take(Piece& piece)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_abandon || m_pending > 0 || m_closing; });
    if (m_abandon || m_pending == 0)
        return false;
    piece = m_queue[m_head];
    return true;
}

void CZunMd5Lane::Loop()
{
    Piece piece;
    while (Take(piece)) {
        md5_update(&m_md5, piece.data, piece.length);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_head = (m_head + 1) % kMaxQueued;
            --m_pending;
        }
        m_changed.notify_all();
    }
}
