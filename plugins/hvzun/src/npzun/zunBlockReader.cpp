/*
 * Blocks are read and hashed on a worker thread and handed to the sender through two slots. A slot
 * goes from Free to Loading to Ready to Held and back to Free; a cancelled load goes straight back
 * to Free. Slot states and the next offsets change under m_lock, and m_changed signals the changes
 * between the two sides. Take either finds its block in a slot or posts a demand, which the worker
 * serves before it reads ahead.
 */
#include "npzun/zunBlockReader.h"

#include "npzun/zunFile.h"
#include "npzun/zunHash.h"
#include "vx/vx_tools.h"

#include <prerror.h>

#include <algorithm>
#include <chrono>

namespace {

// How often a wait looks at the stop flag.
constexpr auto kStopSlice = std::chrono::milliseconds(20);

}  // namespace

CZunBlockReader::CZunBlockReader(PRFileDesc* file, uint32_t capacity, uint32_t fileSize,
                                 const std::atomic<int32_t>* stop)
    : m_file(file), m_capacity(capacity), m_fileSize(fileSize), m_stop(stop)
{
}

// The thread uses the slots and the lock, so it must be joined before the members go. Load looks
// at cancel before each slice, so the join waits for at most the slice in progress.
CZunBlockReader::~CZunBlockReader()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_quit = true;
        for (Slot& slot : m_slots)
            slot.cancel = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool CZunBlockReader::Start()
{
    for (Slot& slot : m_slots) {
        if (!slot.buffer.Allocate(m_capacity))
            return false;
    }
    // Started last, so Run never sees a slot without its buffer, and a failed allocation leaves no
    // thread to join.
    m_thread = std::thread([this] { Run(); });
    return true;
}

CZunBlockReader::Slot* CZunBlockReader::FindSlot(uint32_t offset)
{
    for (Slot& slot : m_slots) {
        if ((slot.state == SlotState::Loading || slot.state == SlotState::Ready) &&
            slot.offset == offset)
            return &slot;
    }
    return nullptr;
}

CZunBlockReader::Slot* CZunBlockReader::FreeSlot()
{
    for (Slot& slot : m_slots) {
        if (slot.state == SlotState::Free)
            return &slot;
    }
    return nullptr;
}

bool CZunBlockReader::NextJob(uint32_t& offset) const
{
    // A demand is not checked against the file size: one at or past the end reads nothing and
    // comes back as Ended.
    if (m_hasDemand) {
        offset = m_demand;
        return true;
    }
    if (!m_hasNext || m_next >= m_fileSize)
        return false;
    // A failed read-ahead leaves m_next unchanged; without this check the other slot would read
    // the same offset again.
    for (const Slot& slot : m_slots) {
        if (slot.state != SlotState::Free && slot.offset == m_next)
            return false;  // read already, or being read
    }
    offset = m_next;
    return true;
}

void CZunBlockReader::Run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        uint32_t offset = 0;
        Slot* slot = nullptr;
        m_changed.wait(hold, [&] {
            return m_quit || ((slot = FreeSlot()) && NextJob(offset));
        });
        if (m_quit)
            return;
        if (m_hasDemand && m_demand == offset)
            m_hasDemand = false;
        // Loading keeps the slot out of FreeSlot, so Load can fill it without the lock; Take uses
        // the results only once it is Ready.
        slot->state = SlotState::Loading;
        slot->offset = offset;
        slot->cancel = false;
        hold.unlock();
        Load(*slot, offset);
        hold.lock();
        // Looked at again under the lock, because Take may cancel after Load's last check. A
        // cancelled result must not move m_next.
        if (slot->cancel) {
            slot->state = SlotState::Free;
        } else {
            slot->state = SlotState::Ready;
            if (slot->status == Status::Ok) {
                m_hasNext = true;
                // With a capacity of 1000 and a file of 2500 bytes, m_next goes 1000, 2000, 2500,
                // and NextJob then stops.
                m_next = offset + slot->length;
            }
        }
        m_changed.notify_all();
    }
}

// In slices, each hashed while it is still in the cache.
void CZunBlockReader::Load(Slot& slot, uint32_t offset)
{
    slot.length = 0;
    slot.error = 0;
    if (PR_Seek64(m_file, offset, PR_SEEK_SET) != PROffset64(offset)) {
        slot.status = Status::SeekFailed;
        slot.error = PR_GetError();
        return;
    }
    auto* block = reinterpret_cast<unsigned char*>(slot.buffer.data());
    const uint32_t capacity = m_capacity;
    MD5_CTX md5;
    md5_init(&md5);
    uint32_t length = 0;
    while (length < capacity) {
        if (slot.cancel || Stopped()) {
            slot.status = Status::Stopped;
            return;
        }
        // A capacity of 100000 is read as 65536 and then 34464 bytes; a short read just leads to
        // another round.
        const uint32_t piece = std::min(kReadSliceBytes, capacity - length);
        // Never past the declared size: a file that grows while it is sent
        // sends only what it declared.
        const PRInt32 n = ZunReadWithin(m_file, block + length, piece, uint64_t(offset) + length,
                                        m_fileSize);
        if (n < 0) {
            slot.status = Status::ReadFailed;
            slot.error = PR_GetError();
            return;
        }
        if (n == 0)
            break;
        md5_update(&md5, block + length, static_cast<unsigned int>(n));
        length += static_cast<uint32_t>(n);
    }
    if (length == 0) {
        slot.status = Status::Ended;
        return;
    }
    unsigned char digest[MD5_DIGEST_BYTES];
    md5_final(digest, &md5);
    slot.md5 = vx::CTools::byte2hexstr(digest, MD5_DIGEST_BYTES);
    slot.length = length;
    slot.status = Status::Ok;
}

CZunBlockReader::Status CZunBlockReader::Take(uint32_t offset, Block& block, int32_t& nsprError)
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (Slot& slot : m_slots) {
        if (slot.state == SlotState::Held)
            slot.state = SlotState::Free;
    }
    if (!FindSlot(offset)) {
        // Not the block read ahead (the server named another offset):
        // whatever was read ahead goes, and this one is read now.
        for (Slot& slot : m_slots) {
            // A Ready slot can be freed at once, but a Loading one is still being written by the
            // thread, which frees it itself after the cancel.
            if (slot.state == SlotState::Ready)
                slot.state = SlotState::Free;
            else if (slot.state == SlotState::Loading)
                slot.cancel = true;
        }
        m_hasNext = false;
        m_hasDemand = true;
        m_demand = offset;
        m_changed.notify_all();
    }
    Slot* ready = nullptr;
    while (!(ready = FindSlot(offset)) || ready->state != SlotState::Ready) {
        if (Stopped())
            return Status::Stopped;
        // The wait is timed so that the stop flag is noticed even when nothing signals m_changed.
        m_changed.wait_for(hold, kStopSlice);
    }
    if (ready->status != Status::Ok) {
        const Status status = ready->status;
        nsprError = ready->error;
        ready->state = SlotState::Free;
        m_changed.notify_all();
        return status;
    }
    // block.data points into the slot's buffer, so Held keeps the worker from refilling it while
    // it is sent.
    ready->state = SlotState::Held;
    block.data = ready->buffer.data();
    block.offset = ready->offset;
    block.length = ready->length;
    block.md5 = ready->md5;
    return Status::Ok;
}

void CZunBlockReader::Sent()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (Slot& slot : m_slots) {
            if (slot.state == SlotState::Held)
                slot.state = SlotState::Free;
        }
    }
    m_changed.notify_all();
}
