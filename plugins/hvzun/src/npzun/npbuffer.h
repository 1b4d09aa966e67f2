// Owners of what an upload step opens, so that every way out of a step,
// exceptions included, gives them back.
#ifndef NPZUN_NPBUFFER_H
#define NPZUN_NPBUFFER_H

#include "plugins/npapi/npn.h"

#include <prio.h>

#include <cstdint>
#include <utility>

// Memory from NPN_MemAlloc (callable on worker threads), freed with
// NPN_MemFree when the owner goes or takes other memory.
class CNPMemBuffer {
public:
    CNPMemBuffer() = default;
    ~CNPMemBuffer() { Free(); }
    CNPMemBuffer(CNPMemBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
    {
    }
    CNPMemBuffer& operator=(CNPMemBuffer&& other) noexcept
    {
        if (this != &other) {
            Free();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    CNPMemBuffer(const CNPMemBuffer&) = delete;
    CNPMemBuffer& operator=(const CNPMemBuffer&) = delete;

    // Frees what is held, then takes `size` bytes; false (and empty) when
    // the browser gives none.
    bool Allocate(uint32_t size)
    {
        Free();
        m_data = static_cast<char*>(NPN_MemAlloc(size));
        m_size = m_data ? size : 0;
        return m_data != nullptr;
    }
    void Free()
    {
        if (m_data)
            NPN_MemFree(m_data);
        m_data = nullptr;
        m_size = 0;
    }
    // Gives the memory up to the caller, who frees it with NPN_MemFree.
    char* Release()
    {
        m_size = 0;
        return std::exchange(m_data, nullptr);
    }

    char* data() const { return m_data; }
    uint32_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    char* m_data = nullptr;
    uint32_t m_size = 0;
};

// An NSPR file, closed when the owner goes.
class CPRFileHandle {
public:
    CPRFileHandle() = default;
    explicit CPRFileHandle(PRFileDesc* fd) : m_fd(fd) {}
    ~CPRFileHandle() { Close(); }
    CPRFileHandle(CPRFileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, nullptr)) {}
    CPRFileHandle& operator=(CPRFileHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, nullptr);
        }
        return *this;
    }
    CPRFileHandle(const CPRFileHandle&) = delete;
    CPRFileHandle& operator=(const CPRFileHandle&) = delete;

    void Reset(PRFileDesc* fd = nullptr)
    {
        Close();
        m_fd = fd;
    }
    void Close()
    {
        if (m_fd)
            PR_Close(m_fd);
        m_fd = nullptr;
    }
    PRFileDesc* get() const { return m_fd; }
    explicit operator bool() const { return m_fd != nullptr; }

private:
    PRFileDesc* m_fd = nullptr;
};

#endif
