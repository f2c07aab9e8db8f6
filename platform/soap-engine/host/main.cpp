// soap-engine-host: the appliance's web server and SOAP engine for one service library.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "host_log.h"
#include "master.h"
#include "options.h"

int main(int argc, char** argv) {
    std::optional<soapengine::host::Options> options = soapengine::host::parseOptions(argc, argv);
    if (!options) return 2;
    if (::access(options->service.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "soap-engine-host: cannot read the service library %s\n", options->service.c_str());
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return soapengine::host::runMaster(*options);
}
