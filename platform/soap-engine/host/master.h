// The master process: owns the listening socket, starts the workers, starts a worker again
// when one ends unexpectedly, and stops them all on SIGTERM or SIGINT.
#pragma once

#include "options.h"

namespace soapengine::host {

// Runs the master until it is told to stop; returns the program's exit status.
int runMaster(const Options& options);

}  // namespace soapengine::host
