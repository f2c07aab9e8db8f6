// A worker process: loads the service library and serves requests until SIGTERM.
#pragma once

#include "options.h"

namespace soapengine::host {

// Exit status of a worker that could not set itself up (library not loadable, no skeleton,
// HTTP server not started): the master then stops instead of starting it again.
constexpr int kWorkerSetupFailed = 3;

// Runs in the forked child with SIGTERM, SIGINT and SIGCHLD blocked, serving the connections
// of listenFd; returns the exit status.
int runWorker(const Options& options, int listenFd);

}  // namespace soapengine::host
