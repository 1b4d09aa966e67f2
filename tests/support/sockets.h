// TCP sockets on 127.0.0.1 for the tests' fake servers and their raw
// clients.
#ifndef VORLA_TESTS_SUPPORT_SOCKETS_H
#define VORLA_TESTS_SUPPORT_SOCKETS_H

namespace testsupport {

// A socket bound to 127.0.0.1 at a port the system picks (close-on-exec),
// listening with `backlog`; with a backlog of 0 it is only bound, so that a
// connection to it is refused. Its descriptor, the port in `port`; -1 when
// it could not be made (errno says why).
int listenOnLoopback(unsigned short& port, int backlog);

// A connection to 127.0.0.1:`port`; its descriptor, or -1.
int connectToLoopback(unsigned short port);

}  // namespace testsupport

#endif
