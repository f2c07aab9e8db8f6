// The floor of run-wrk.sh: libmicrohttpd alone, with the host's process and thread layout
// (workers forked on one shared listening socket, a pool of threads each, epoll), answering
// every POST with its own body; no limits, no deadline watcher, no SOAP.
//   soap_bare_echo PORT WORKERS THREADS
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// libmicrohttpd calls this repeatedly for one request: first with *state null, then with pieces of
// the body, and last with *size 0, when the reply is queued.
MHD_Result access(void*, MHD_Connection* connection, const char*, const char*, const char*, const char* data,
                  size_t* size, void** state)
{
    auto* body = static_cast<std::string*>(*state);
    if (!body) {
        *state = new std::string;
        return MHD_YES;
    }
    // Zeroing *size reports the whole piece as consumed; bytes left over would be offered again.
    if (*size) {
        body->append(data, *size);
        *size = 0;
        return MHD_YES;
    }
    // The response gets its own copy, so it does not depend on the string that completed()
    // deletes.
    MHD_Response* response = MHD_create_response_from_buffer(body->size(), body->data(), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/xml; charset=utf-8");
    MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // Drops only this function's reference; a queued response stays alive until it has been sent.
    MHD_destroy_response(response);
    return result;
}

// Runs however the request ends, so a body from an aborted upload is freed too.
void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<std::string*>(*state);
    *state = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: soap_bare_echo PORT WORKERS THREADS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int workers = std::atoi(argv[2]);
    const unsigned threads = static_cast<unsigned>(std::atoi(argv[3]));

    // Opened before the forks so that every worker inherits the same listening socket.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1024) != 0) {
        std::perror("soap_bare_echo: listen");
        return 1;
    }

    std::vector<pid_t> children;
    // Each daemon starts after its fork, because fork copies only the calling thread and a pool
    // started earlier would be missing in the child.
    for (int i = 0; i < workers; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            MHD_Daemon* daemon = MHD_start_daemon(
                MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, nullptr, nullptr, &access, nullptr,
                MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_NOTIFY_COMPLETED,
                &completed, nullptr, MHD_OPTION_END);
            if (!daemon)
                _exit(1);
            pause();  // until SIGTERM ends the process
            _exit(0);
        }
        // A failed fork gives -1, which must stay out of the list: kill(-1, SIGTERM) would signal
        // every process it may reach.
        if (pid > 0)
            children.push_back(pid);
    }

    // sigwait needs these signals blocked, but only after the forks: workers would inherit the
    // mask and SIGTERM would no longer end their pause().
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int signal = 0;
    sigwait(&set, &signal);
    // All workers are signalled before the first wait, so they end in parallel.
    for (pid_t pid : children)
        kill(pid, SIGTERM);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    return 0;
}
