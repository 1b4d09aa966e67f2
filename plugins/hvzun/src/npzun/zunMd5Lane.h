// MD5 on a thread of its own over buffers a reader hands it in order. The
// signing step reads the file and takes its SHA-1 on its own thread while
// this lane hashes the same buffers: MD5 is serial and the slower hash, so
// the two together take about MD5's own time.
#ifndef NPZUN_ZUNMD5LANE_H
#define NPZUN_ZUNMD5LANE_H

#include "npzun/zunHash.h"

#include <prthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CZunMd5Lane {
public:
    // Most buffers queued at once.
    static constexpr unsigned int kMaxQueued = 8;
    static const char kThreadName[];

    // Starts the lane's thread at `priority`. When no thread can be made,
    // the bytes are hashed on the caller's thread instead, to the same
    // digest.
    explicit CZunMd5Lane(PRThreadPriority priority);
    // Drops what is still queued and joins the thread: an early end (a
    // failure, a stop) waits at most for the buffer being hashed.
    ~CZunMd5Lane();
    CZunMd5Lane(const CZunMd5Lane&) = delete;
    CZunMd5Lane& operator=(const CZunMd5Lane&) = delete;

    // Queues bytes to hash after those pushed before. The caller leaves
    // them untouched until WaitUntilFree tells that they have been hashed.
    void Push(const unsigned char* data, uint32_t length);
    // Waits until at most `pending` pushed buffers are not hashed yet:
    // every older one may be written again.
    void WaitUntilFree(unsigned int pending);
    // Hashes what is queued, ends the thread and writes the digest.
    void Finish(unsigned char digest[MD5_DIGEST_BYTES]);

    bool threaded() const { return m_thread != nullptr; }

private:
    struct Piece {
        const unsigned char* data;
        uint32_t length;
    };

    static void Run(void* self);
    void Loop();
    bool Take(Piece& piece);
    void Join();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Piece m_queue[kMaxQueued] = {};
    unsigned int m_head = 0;
    unsigned int m_pending = 0;  // queued, the piece being hashed included
    bool m_closing = false;
    bool m_abandon = false;
    MD5_CTX m_md5;
    PRThread* m_thread = nullptr;
};

#endif
