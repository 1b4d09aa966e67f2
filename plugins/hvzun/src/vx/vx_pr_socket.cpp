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
    m_fd = PR_NewTCPSocket();
    if (!m_fd)
        return -1;
    if (LookUpHost() != 0)
        return -1;
    if (ConnectWithin(m_timeout) != 0)
        return -1;
    m_bConnected = true;
    return 0;
}

// PR_Connect with a time-out on this platform judges a failed attempt from
// the poll flags alone and reports a refused port as a reset. Connecting
// without blocking and finishing with PR_ConnectContinue reads the socket's
// own error instead, so the caller sees PR_CONNECT_REFUSED_ERROR.
int CTCPSocket::ConnectWithin(PRIntervalTime timeout)
{
    if (!SetBlocking(false))
        return -1;
    if (PR_Connect(m_fd, &m_addr, PR_INTERVAL_NO_WAIT) != PR_SUCCESS) {
        if (PR_GetError() != PR_IN_PROGRESS_ERROR)
            return -1;
        PRPollDesc poll = {m_fd, PR_POLL_WRITE | PR_POLL_EXCEPT, 0};
        const PRInt32 ready = PR_Poll(&poll, 1, timeout);
        if (ready < 0)
            return -1;
        if (ready == 0) {
            PR_SetError(PR_IO_TIMEOUT_ERROR, 0);
            return -1;
        }
        if (PR_ConnectContinue(m_fd, poll.out_flags) != PR_SUCCESS)
            return -1;
    }
    return SetBlocking(true) ? 0 : -1;
}

bool CTCPSocket::SetBlocking(bool blocking)
{
    PRSocketOptionData option;
    option.option = PR_SockOpt_Nonblocking;
    option.value.non_blocking = blocking ? PR_FALSE : PR_TRUE;
    return PR_SetSocketOption(m_fd, &option) == PR_SUCCESS;
}

int CTCPSocket::Send(const char* buf, unsigned int len)
{
    assert(IsConnected());
    if (!IsConnected()) {
        PR_SetError(PR_NOT_CONNECTED_ERROR, 0);
        return -1;
    }
    return PR_Send(m_fd, buf, static_cast<PRInt32>(len), 0, m_timeout);
}

int CTCPSocket::Recv(char* buf, unsigned int len)
{
    assert(IsConnected());
    if (!IsConnected()) {
        PR_SetError(PR_NOT_CONNECTED_ERROR, 0);
        return -1;
    }
    return PR_Recv(m_fd, buf, static_cast<PRInt32>(len), 0, m_timeout);
}

} // namespace nspr
} // namespace vx
