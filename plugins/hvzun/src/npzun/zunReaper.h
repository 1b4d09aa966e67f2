// Where the upload objects go that cannot end at once. The browser's main
// thread never waits for a worker: a stopped step still inside a socket
// wait, or a pool whose worker still runs a report, is handed to a reaper,
// a detached thread that waits for it, joins and frees it, and then ends.
// The job holds whatever the worker still reports into.
#ifndef NPZUN_ZUNREAPER_H
#define NPZUN_ZUNREAPER_H

#include <cstddef>
#include <functional>

// Any thread: runs `job` on a reaper of its own and returns at once. When no
// thread can be made, `job` runs here (and that is logged).
void ZunReapOffMainThread(std::function<void()> job);

// Reapers that have not ended yet (for tests and the log).
size_t ZunReapersRunning();

#endif
