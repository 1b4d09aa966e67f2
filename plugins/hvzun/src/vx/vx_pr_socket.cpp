#include "vx_pr_socket.h"

#include <prerror.h>
#include <prnetdb.h>

#include <cassert>
#include <cstring>

namespace vx {
namespace nspr {

CTCPSocket::CTCPSocket(const std::string& host, unsigned short port, unsigned int timeout)
    : m_host(host), m_port(port), m_timeout(timeout)
{
    std::memset(&m_addr, 0, sizeof m_addr);
}

CTCPSocket::~CTCPSocket() { Shutdown(); }

void CTCPSocket::Close()
{
    if (m_bConnected) {
        m_bConnected = false;
        PR_Shutdown(m_fd, PR_SHUTDOWN_BOTH);
    }
    if (m_fd) {
        PR_Close(m_fd);
        m_fd = nullptr;
    }
}

int CTCPSocket::Shutdown()
{
    Close();
    return 0;
}

// Fills m_addr with the host's first address and the port. A lookup that
// yields no address at all is a failed lookup, never a connect to an address
// that was not filled in.
int CTCPSocket::LookUpHost()
{
    char buffer[1024];
    PRHostEnt entry;
    if (PR_GetHostByName(m_host.c_str(), buffer, sizeof buffer, &entry) != PR_SUCCESS)
        return -1;
    std::memset(&m_addr, 0, sizeof m_addr);
    const PRIntn next = PR_EnumerateHostEnt(0, &entry, m_port, &m_addr);
    if (next == -1)
        return -1;
    if (next == 0) {
        PR_SetError(PR_DIRECTORY_LOOKUP_ERROR, 0);
        return -1;
    }
    return 0;
}

int CTCPSocket::Connect()
{
    Close();
    if (StopRequested()) {
        PR_SetError(PR_PENDING_INTERRUPT_ERROR, 0);
        return -1;
    }
    m_fd = PR_NewTCPSocket();
    if (!m_fd)
        return -1;
    if (LookUpHost() != 0)
        return -1;
    if (ConnectWithin() != 0)
        return -1;
    m_bConnected = true;
    return 0;
}

void CTCPSocket::SetDeadline(PRIntervalTime start, PRIntervalTime length)
{
    m_hasDeadline = true;
    m_deadlineStart = start;
    m_deadlineLength = length;
}

PRIntervalTime CTCPSocket::TimeLeft(PRIntervalTime callStart) const
{
    // Unsigned differences, so the interval clock's wrap-around is harmless.
    const PRIntervalTime now = PR_IntervalNow();
    PRIntervalTime left = PR_INTERVAL_NO_TIMEOUT;
    if (m_timeout != PR_INTERVAL_NO_TIMEOUT) {
        const PRIntervalTime spent = now - callStart;
        left = spent >= m_timeout ? 0 : m_timeout - spent;
    }
    if (m_hasDeadline) {
        const PRIntervalTime spent = now - m_deadlineStart;
        const PRIntervalTime deadlineLeft = spent >= m_deadlineLength ? 0 : m_deadlineLength - spent;
        if (left == PR_INTERVAL_NO_TIMEOUT || deadlineLeft < left)
            left = deadlineLeft;
    }
    return left;
}

int CTCPSocket::WaitReady(PRInt16 flags, PRIntervalTime callStart, PRInt16& outFlags)
{
    const PRIntervalTime slice = PR_MillisecondsToInterval(kSliceMs);
    for (;;) {
        if (StopRequested()) {
            PR_SetError(PR_PENDING_INTERRUPT_ERROR, 0);
            return -1;
        }
        const PRIntervalTime left = TimeLeft(callStart);
        if (left == 0) {
            PR_SetError(PR_IO_TIMEOUT_ERROR, 0);
            return -1;
        }
        PRPollDesc poll = {m_fd, flags, 0};
        const PRInt32 ready = PR_Poll(&poll, 1, left < slice ? left : slice);
        if (ready < 0)
            return -1;
        if (ready > 0) {
            outFlags = poll.out_flags;
            return 0;
        }
    }
}

// The socket stays non-blocking from here on: every wait is WaitReady's.
// PR_Connect with a time-out on this platform judges a failed attempt from
// the poll flags alone and reports a refused port as a reset; finishing with
// PR_ConnectContinue reads the socket's own error instead, so the caller
// sees PR_CONNECT_REFUSED_ERROR.
int CTCPSocket::ConnectWithin()
{
    const PRIntervalTime start = PR_IntervalNow();
    if (!SetBlocking(false))
        return -1;
    if (PR_Connect(m_fd, &m_addr, PR_INTERVAL_NO_WAIT) == PR_SUCCESS) {
        SetNoDelay();
        return 0;
    }
    if (PR_GetError() != PR_IN_PROGRESS_ERROR)
        return -1;
    PRInt16 outFlags = 0;
    if (WaitReady(PR_POLL_WRITE | PR_POLL_EXCEPT, start, outFlags) != 0)
        return -1;
    if (PR_ConnectContinue(m_fd, outFlags) != PR_SUCCESS)
        return -1;
    SetNoDelay();
    return 0;
}

// Requests go out whole in few sends; none waits for an earlier segment's
// acknowledgement.
void CTCPSocket::SetNoDelay()
{
    PRSocketOptionData option;
    option.option = PR_SockOpt_NoDelay;
    option.value.no_delay = PR_TRUE;
    PR_SetSocketOption(m_fd, &option);
}

bool CTCPSocket::SetBlocking(bool blocking)
{
    PRSocketOptionData option;
    option.option = PR_SockOpt_Nonblocking;
    option.value.non_blocking = blocking ? PR_FALSE : PR_TRUE;
    return PR_SetSocketOption(m_fd, &option) == PR_SUCCESS;
}

// All bytes go, as a blocking send with a time-out sends them, or -1:
// callers that send a head with one call rely on it.
int CTCPSocket::Send(const char* buf, unsigned int len)
{
    assert(IsConnected());
    if (!IsConnected()) {
        PR_SetError(PR_NOT_CONNECTED_ERROR, 0);
        return -1;
    }
    const PRIntervalTime start = PR_IntervalNow();
    unsigned int sent = 0;
    for (;;) {
        if (StopRequested()) {
            PR_SetError(PR_PENDING_INTERRUPT_ERROR, 0);
            return -1;
        }
        const PRInt32 n =
            PR_Send(m_fd, buf + sent, static_cast<PRInt32>(len - sent), 0, PR_INTERVAL_NO_WAIT);
        if (n >= 0) {
            sent += static_cast<unsigned int>(n);
            if (sent >= len)
                return static_cast<int>(sent);
            continue;
        }
        if (PR_GetError() != PR_WOULD_BLOCK_ERROR)
            return -1;
        PRInt16 outFlags = 0;
        if (WaitReady(PR_POLL_WRITE, start, outFlags) != 0)
            return -1;
    }
}

int CTCPSocket::Recv(char* buf, unsigned int len)
{
    assert(IsConnected());
    if (!IsConnected()) {
        PR_SetError(PR_NOT_CONNECTED_ERROR, 0);
        return -1;
    }
    const PRIntervalTime start = PR_IntervalNow();
    for (;;) {
        if (StopRequested()) {
            PR_SetError(PR_PENDING_INTERRUPT_ERROR, 0);
            return -1;
        }
        const PRInt32 received =
            PR_Recv(m_fd, buf, static_cast<PRInt32>(len), 0, PR_INTERVAL_NO_WAIT);
        if (received >= 0 || PR_GetError() != PR_WOULD_BLOCK_ERROR)
            return received;
        PRInt16 outFlags = 0;
        if (WaitReady(PR_POLL_READ, start, outFlags) != 0)
            return -1;
    }
}

} // namespace nspr
} // namespace vx
