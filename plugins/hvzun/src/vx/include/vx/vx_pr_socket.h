// A TCP client socket with one fixed time-out for connect, send and receive.
// Failures answer -1 and leave the NSPR error for the caller.
//
// Every wait is made in short slices, so that a stop request (a flag the
// owner raises from another thread) ends it within one slice, with
// PR_PENDING_INTERRUPT_ERROR, and so that an overall deadline (one exchange
// made of many sends and receives) ends it with PR_IO_TIMEOUT_ERROR even
// when each single call keeps seeing a byte in time.
#ifndef VX_PR_SOCKET_H
#define VX_PR_SOCKET_H

#include <prinrval.h>
#include <prio.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace vx {
namespace nspr {

class CTCPSocket {
public:
    // The longest slice of a wait: a stop is seen within this time.
    static constexpr unsigned int kSliceMs = 20;

    // timeout is an NSPR interval (PRIntervalTime) per connect, send and
    // receive; PR_INTERVAL_NO_TIMEOUT waits without limit.
    CTCPSocket(const std::string& host, unsigned short port, unsigned int timeout);
    ~CTCPSocket();
    CTCPSocket(const CTCPSocket&) = delete;
    CTCPSocket& operator=(const CTCPSocket&) = delete;

    // (Re)connects: closes an earlier socket, looks the host up and connects.
    int Connect();
    // len (every byte sent) or -1. Needs a connected socket.
    int Send(const char* buf, unsigned int len);
    // Bytes received, 0 when the peer has closed, -1 on error or time-out.
    int Recv(char* buf, unsigned int len);
    // Shuts down and closes; always 0.
    int Shutdown();
    bool IsConnected() const { return m_bConnected; }

    // A flag (owned by the caller, outliving this socket's use) whose
    // non-zero value ends every wait of Connect, Send and Recv within
    // kSliceMs. Null: no stop flag.
    void SetStopFlag(const std::atomic<int32_t>* flag) { m_stop = flag; }
    // Every wait from now on ends at `length` after `start` at the latest
    // (NSPR intervals). ClearDeadline: back to the per-call time-out alone.
    void SetDeadline(PRIntervalTime start, PRIntervalTime length);
    void ClearDeadline() { m_hasDeadline = false; }

private:
    void Close();
    int LookUpHost();
    int ConnectWithin();
    bool SetBlocking(bool blocking);
    void SetNoDelay();
    bool StopRequested() const { return m_stop && m_stop->load() != 0; }
    // Waits until the socket is ready for `flags` (out_flags in `outFlags`):
    // 0, or -1 with the NSPR error set (stop, time-out or poll failure).
    // `callStart` is when the call began, for the per-call time-out.
    int WaitReady(PRInt16 flags, PRIntervalTime callStart, PRInt16& outFlags);
    // What is left of the per-call time-out and the deadline, whichever is
    // less; PR_INTERVAL_NO_TIMEOUT when neither limits.
    PRIntervalTime TimeLeft(PRIntervalTime callStart) const;

    PRFileDesc* m_fd = nullptr;
    PRNetAddr m_addr;
    std::string m_host;
    unsigned short m_port;
    unsigned int m_timeout;
    bool m_bConnected = false;
    const std::atomic<int32_t>* m_stop = nullptr;
    bool m_hasDeadline = false;
    PRIntervalTime m_deadlineStart = 0;
    PRIntervalTime m_deadlineLength = 0;
};

} // namespace nspr
} // namespace vx

#endif
