// The plug-in's one network thread and the io_service it runs, shared by
// every transfer of every instance. Started by the first main object; never
// stopped.
#ifndef VORLA_PARLEN_NETTHREAD_H
#define VORLA_PARLEN_NETTHREAD_H

#include <boost/asio/io_service.hpp>

// Null until the first RunNetThread(); then lives until the process ends.
extern boost::asio::io_service* g_ioService;

// Main thread: creates g_ioService with a work guard and only then starts
// the thread that runs it; does nothing when that happened already.
void RunNetThread();

#endif
