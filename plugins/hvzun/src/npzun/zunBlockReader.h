// The reading stage of the block upload: a thread of its own reads each
// block from the file and takes its MD5 (which goes in the request head,
// so it must be known before the block is sent), one block ahead of the
// block being sent. While the step sends a block and waits for its reply,
// the next one is read and hashed; so the upload takes about the time of
// MD5 alone. Two block buffers: the one being sent and the one being read.
#ifndef NPZUN_ZUNBLOCKREADER_H
#define NPZUN_ZUNBLOCKREADER_H

#include "npzun/npbuffer.h"

#include <prio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class CZunBlockReader {
public:
    static constexpr uint32_t kReadSliceBytes = 65536;

    enum class Status { Ok, SeekFailed, ReadFailed, Ended, Stopped };
    struct Block {
        const char* data = nullptr;
        uint32_t offset = 0;
        uint32_t length = 0;
        std::string md5;  // 32 lower-case hex digits
    };

    // Reads `file` (which it does not own; it must stay open while this
    // object lives) in blocks of up to `capacity` bytes, never past
    // `fileSize`; `stop` ends its waits.
    CZunBlockReader(PRFileDesc* file, uint32_t capacity, uint32_t fileSize,
                    const std::atomic<int32_t>* stop);
    ~CZunBlockReader();  // ends the reading and joins its thread
    CZunBlockReader(const CZunBlockReader&) = delete;
    CZunBlockReader& operator=(const CZunBlockReader&) = delete;

    // Takes both buffers and starts the thread: false when there was no
    // memory.
    bool Start();
    // The block at `offset`, read and hashed (waiting for it when needed).
    // It stays valid until Sent() or the next Take. On a failure,
    // `nsprError` holds the NSPR error of the failed seek or read.
    Status Take(uint32_t offset, Block& block, int32_t& nsprError);
    // The block taken last is no longer needed: its buffer takes the next.
    void Sent();

private:
    enum class SlotState { Free, Loading, Ready, Held };
    struct Slot {
        CNPMemBuffer buffer;
        SlotState state = SlotState::Free;
        uint32_t offset = 0;
        uint32_t length = 0;
        Status status = Status::Ok;
        int32_t error = 0;
        std::string md5;
        std::atomic<bool> cancel{false};  // also read by the reading thread outside the lock
    };

    void Run();
    // Reads and hashes one block into the slot (outside the lock).
    void Load(Slot& slot, uint32_t offset);
    // Under the lock: the next offset to read ahead, if there is one.
    bool NextJob(uint32_t& offset) const;
    Slot* FindSlot(uint32_t offset);
    Slot* FreeSlot();
    bool Stopped() const { return m_stop && m_stop->load() != 0; }

    PRFileDesc* m_file;
    const uint32_t m_capacity;
    const uint32_t m_fileSize;
    const std::atomic<int32_t>* m_stop;

    std::mutex m_lock;
    std::condition_variable m_changed;
    Slot m_slots[2];
    bool m_quit = false;
    bool m_hasDemand = false;
    uint32_t m_demand = 0;    // an offset the sender waits for
    bool m_hasNext = false;
    uint32_t m_next = 0;      // where the latest block ended: read ahead from there
    std::thread m_thread;
};

#endif
