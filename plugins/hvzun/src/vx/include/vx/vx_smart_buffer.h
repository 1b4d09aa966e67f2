// A growable byte buffer in front of a handler of its owner. Bytes the
// handler does not consume are kept and offered again, in front of the next
// bytes; when nothing is kept the caller's bytes are handed on in place.
#ifndef VX_SMART_BUFFER_H
#define VX_SMART_BUFFER_H

#include <climits>
#include <cstring>
#include <vector>

namespace vx {

template <class Owner, class T = char, bool KeepTail = true>
class smart_buffer {
    static_assert(sizeof(T) == 1 && KeepTail, "smart_buffer holds bytes and keeps the tail");

public:
    // Consumes bytes from the front and answers how many it consumed.
    using handler_type = unsigned int (Owner::*)(const T* data, unsigned int len);

    smart_buffer(Owner& owner, handler_type handler) : m_owner(&owner), m_handler(handler) {}
    smart_buffer(const smart_buffer&) = delete;
    smart_buffer& operator=(const smart_buffer&) = delete;

    // Offers the kept bytes followed by data to the handler and keeps what
    // it did not consume. A null or empty data offers the kept bytes alone.
    // When the handler throws, the buffer keeps what it held before the call
    // (the new bytes are dropped), so it stays usable after a Clear.
    bool Eat(const T* data, unsigned int len)
    {
        const T* input = data;
        unsigned int inputLen = len;
        if (!data || len == 0) {
            if (m_dataCount == 0)
                return true;
            input = m_buffer.data();
            inputLen = m_dataCount;
        } else if (m_dataCount > 0) {
            if (len > UINT_MAX - m_dataCount)
                return false;
            inputLen = m_dataCount + len;
            if (m_buffer.size() < inputLen)
                m_buffer.resize(inputLen);
            std::memcpy(m_buffer.data() + m_dataCount, data, len);
            input = m_buffer.data();
        }

        const unsigned int generation = m_generation;
        unsigned int consumed = 0;
        {
            EatingScope scope(*this);
            consumed = (m_owner->*m_handler)(input, inputLen);
        }
        if (generation != m_generation)
            return true; // the handler cleared this buffer (a reset from a callback)
        if (consumed > inputLen)
            consumed = inputLen;
        const unsigned int tail = inputLen - consumed;
        if (tail > 0) {
            if (m_buffer.size() < tail)
                m_buffer.resize(tail);
            std::memmove(m_buffer.data(), input + consumed, tail);
        }
        m_dataCount = tail;
        return true;
    }

    // Drops the kept bytes and releases the storage (once the handler has
    // returned, when called from inside it: the handler may still be reading).
    void Clear()
    {
        m_dataCount = 0;
        ++m_generation;
        if (m_eating)
            m_releasePending = true;
        else
            std::vector<T>().swap(m_buffer);
    }

    unsigned int size() const { return m_dataCount; }
    std::size_t capacity() const { return m_buffer.size(); }
    const T* data() const { return m_buffer.data(); }

private:
    // Marks a handler call; a Clear during it releases the storage afterwards,
    // also when the handler throws.
    class EatingScope {
    public:
        explicit EatingScope(smart_buffer& buffer) : m_buffer(buffer) { m_buffer.m_eating = true; }
        ~EatingScope()
        {
            m_buffer.m_eating = false;
            if (m_buffer.m_releasePending) {
                m_buffer.m_releasePending = false;
                std::vector<T>().swap(m_buffer.m_buffer);
            }
        }
        EatingScope(const EatingScope&) = delete;
        EatingScope& operator=(const EatingScope&) = delete;

    private:
        smart_buffer& m_buffer;
    };

    Owner* m_owner;
    handler_type m_handler;
    std::vector<T> m_buffer;
    unsigned int m_dataCount = 0;
    unsigned int m_generation = 0; // advanced by Clear
    bool m_eating = false;
    bool m_releasePending = false;
};

} // namespace vx

#endif
