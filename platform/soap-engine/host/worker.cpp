/*
 * Runs a worker process from start to stop: it creates a long-lived environment, loads the
 * service, starts the HTTP server and then sleeps until a signal arrives. Requests run through two
 * callbacks, one leading to exchange and one turning HTTP refusals into SOAP faults. The server is
 * destroyed before the service, whose skeleton the callbacks use.
 */
#include "worker.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "host_log.h"
#include "http_server.h"
#include "service_library.h"
#include "soap_exchange.h"

namespace soapengine::host {

namespace {

struct EnvDeleter {
    void operator()(axutil_env_t* env) const { axutil_env_free(env); }
};

HttpReply toHttp(SoapReply reply) { return {reply.httpStatus, std::move(reply.contentType), std::move(reply.body)}; }

}  // namespace

int runWorker(const Options& options, int listenFd) {
    // The parent is noted before asking for the death signal and compared afterwards. If the
    // master died in between, no signal would ever come, but the changed parent id shows it.
    pid_t master = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != master) return 0;  // the master is already gone

    // The worker's environment lives until the process ends; its allocator is the system's.
    axutil_allocator_t* allocator = axutil_allocator_init(nullptr);
    axutil_error_t* error = allocator ? axutil_error_create(allocator) : nullptr;
    std::unique_ptr<axutil_env_t, EnvDeleter> env(
        error ? axutil_env_create_with_error_log(allocator, error, hostLog()) : nullptr);
    if (!env) {
        HOST_LOG_ERROR("worker out of memory");
        return kWorkerSetupFailed;
    }
    try {
        ServiceLibrary service(options.service, env.get());
        ServiceEndpoint endpoint{service.skeleton(), allocator, hostLog()};
        {
            // The inner block ends the server's life while endpoint, which the callback captures
            // by reference, and service are still alive.
            HttpServer server(
                listenFd, options.threads, options.maxBody,
                [&endpoint](const HttpRequest& request) {
                    return toHttp(exchange(endpoint, {request.body, request.bodyLength, request.soapAction,
                                                      request.contentType, request.peerAddress}));
                },
                [](int status, const std::string& contentType) {
                    const char* reason = status == 413 ? "Request body too large" : "Only POST requests are served";
                    return toHttp(clientFault(status, versionOfContentType(contentType), reason));
                },
                options.requestTimeout);
            HOST_LOG_INFO("worker serving %s with %u threads", options.service.c_str(), options.threads);

            sigset_t stop;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTERM);
            sigaddset(&stop, SIGINT);
            int signal = 0;
            // sigwait needs these signals blocked, as runWorker's caller guarantees; unblocked,
            // they would kill the process without this shutdown. A nonzero return means that no
            // signal was taken, so it waits again. The master's death also arrives here, as
            // SIGTERM.
            while (sigwait(&stop, &signal) != 0) {
            }
            HOST_LOG_INFO("worker stopping on signal %d", signal);
        }
    } catch (const std::exception& e) {
        HOST_LOG_ERROR("worker cannot serve: %s", e.what());
        return kWorkerSetupFailed;
    }
    HOST_LOG_INFO("worker stopped");
    return 0;
}

}  // namespace soapengine::host
