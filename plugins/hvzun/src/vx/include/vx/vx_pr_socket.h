// A TCP client socket with one fixed time-out for connect, send and receive.
// Failures answer -1 and leave the NSPR error for the caller.
#ifndef VX_PR_SOCKET_H
#define VX_PR_SOCKET_H

#include <prio.h>

#include <string>

namespace vx {
namespace nspr {

class CTCPSocket {
public:
    // timeout is an NSPR interval (PRIntervalTime), handed to NSPR unchanged.
    CTCPSocket(const std::string& host, unsigned short port, unsigned int timeout);
    ~CTCPSocket();
    CTCPSocket(const CTCPSocket&) = delete;
    CTCPSocket& operator=(const CTCPSocket&) = delete;

    // (Re)connects: closes an earlier socket, looks the host up and connects.
    int Connect();
    // Bytes sent (possibly fewer than len) or -1. Needs a connected socket.
    int Send(const char* buf, unsigned int len);
    // Bytes received, 0 when the peer has closed, -1 on error or time-out.
    int Recv(char* buf, unsigned int len);
    // Shuts down and closes; always 0.
    int Shutdown();
    bool IsConnected() const { return m_bConnected; }

private:
    void Close();
    int LookUpHost();
    int ConnectWithin(PRIntervalTime timeout);
    bool SetBlocking(bool blocking);

    PRFileDesc* m_fd = nullptr;
    PRNetAddr m_addr;
    std::string m_host;
    unsigned short m_port;
    unsigned int m_timeout;
    bool m_bConnected = false;
};

} // namespace nspr
} // namespace vx

#endif
