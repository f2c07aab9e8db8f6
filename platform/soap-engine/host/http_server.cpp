/*
 * Runs a libmicrohttpd thread pool on the given socket and turns its C callbacks into calls of the
 * handler and refusal functions. access() runs several times for one request: first with the
 * headers only, then with pieces of the body, then with none left, when the reply is made; an
 * Upload carries the body between these calls and completed() deletes it. A separate watcher
 * thread shuts down connections whose deadline has passed. It shares the set of connections with
 * the connection callback under mutex_, while the deadlines are atomics that the request callbacks
 * change without the lock.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "host_log.h"

namespace soapengine::host {

namespace {

// State of one request while its body arrives.
struct Upload {
    std::string body;
    // Once set, later pieces of the body are dropped, and the 413 reply waits until the upload has
    // ended.
    bool tooLarge = false;
};

std::string header(MHD_Connection* connection, const char* name) {
    // An absent header and an empty one both come out as an empty string.
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? value : "";
}

std::string peerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "";
    // Stays empty for a family other than IPv4 and IPv6, so the caller then gets an empty address.
    char text[INET6_ADDRSTRLEN] = "";
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

void logFromLibrary(void*, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    // The log ends each line itself, so the library's trailing newlines are cut off; text beyond
    // 511 characters was already dropped by vsnprintf.
    size_t n = std::strlen(line);
    while (n && line[n - 1] == '\n') line[--n] = '\0';
    HOST_LOG_WARNING("http: %s", line);
}

// A plain count in the clock's own unit, so that a deadline fits in an atomic integer and compares
// with a simple <=.
int64_t ticks(std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

struct HttpServer::Callbacks {
    static MHD_Result send(HttpServer* self, MHD_Connection* connection, const HttpReply& reply) {
        // The library must copy the body: reply belongs to the caller and is gone before the
        // queued response has been sent.
        MHD_Response* response = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                                 MHD_RESPMEM_MUST_COPY);
        if (!response) return MHD_NO;
        if (!reply.contentType.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
        MHD_add_response_header(response, kWorkerHeader, self->pid_.c_str());
        if (reply.status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "POST");
        MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
        // Gives up only this function's reference; a queued response is kept by the library until
        // it is sent.
        MHD_destroy_response(response);
        return result;
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                             const char* uploadData, size_t* uploadSize, void** state) {
        auto* self = static_cast<HttpServer*>(cls);
        auto* upload = static_cast<Upload*>(*state);
        // A null state marks the first call for a request, when no body has been handed over.
        // Refusing here answers a wrong method or a declared excess without collecting the body.
        if (!upload) {
            if (std::strcmp(method, MHD_HTTP_METHOD_POST) != 0)
                return send(self, connection,
                            self->refusal_(MHD_HTTP_METHOD_NOT_ALLOWED, header(connection, MHD_HTTP_HEADER_CONTENT_TYPE)));
            std::string length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (!length.empty()) {
                errno = 0;
                unsigned long long declared = std::strtoull(length.c_str(), nullptr, 10);
                // errno catches a length too big for the type. A request without Content-Length,
                // such as a chunked one, passes this check and is held to the limit by the running
                // count below.
                if (errno || declared > self->maxBody_)
                    return send(self, connection,
                                self->refusal_(MHD_HTTP_CONTENT_TOO_LARGE,
                                               header(connection, MHD_HTTP_HEADER_CONTENT_TYPE)));
            }
            try {
                *state = new Upload;
            } catch (const std::bad_alloc&) {
                // An exception must not travel through the C library's frames, so a failed
                // allocation becomes MHD_NO, which makes the library close the connection.
                return MHD_NO;
            }
            return MHD_YES;
        }
        // A piece of the body. Setting the size to 0 afterwards tells the library that all of it
        // was consumed, also when it was dropped.
        if (*uploadSize) {
            if (!upload->tooLarge) {
                // With a limit of 1000, 900 bytes held and a piece of 200, the sum 1100 sets the
                // flag and the swap releases the 900 bytes at once; exactly 1000 is still
                // accepted.
                if (upload->body.size() + *uploadSize > self->maxBody_) {
                    upload->tooLarge = true;
                    std::string().swap(upload->body);
                } else {
                    try {
                        upload->body.append(uploadData, *uploadSize);
                    } catch (const std::bad_alloc&) {
                        return MHD_NO;
                    }
                }
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        // Lifts the deadline before the handler runs, so that a slow service call is not cut off
        // by the watcher.
        self->arrived(connection);
        std::string contentType = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
        if (upload->tooLarge) return send(self, connection, self->refusal_(MHD_HTTP_CONTENT_TOO_LARGE, contentType));
        try {
            // The request points into the Upload's buffer without copying it; the buffer lives
            // until completed() runs, after the handler has returned.
            HttpRequest request{upload->body.data(), upload->body.size(), header(connection, "SOAPAction"),
                                contentType, peerOf(connection)};
            return send(self, connection, self->handler_(request));
        } catch (const std::exception& e) {
            HOST_LOG_ERROR("request failed: %s", e.what());
            return MHD_NO;
        }
    }

    static void completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
        // The state is still null when the request was refused on its first call; deleting null
        // does nothing.
        delete static_cast<Upload*>(*state);
        *state = nullptr;
        // The next request on a kept-alive connection gets a deadline of its own.
        static_cast<HttpServer*>(cls)->arriving(connection);
    }

    static void connection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<HttpServer*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            // The allocation must not throw into the library. A connection without a Tracked is
            // still served but has no deadline, which is why the users of the socket context test
            // for null.
            Tracked* tracked = info ? new (std::nothrow) Tracked : nullptr;
            *socketContext = tracked;
            if (!tracked) return;
            tracked->fd = info->connect_fd;
            // Set before the insertion below, so that the watcher never meets an entry whose first
            // deadline is missing.
            tracked->deadline.store(ticks(Clock::now() + self->requestDeadline_), std::memory_order_relaxed);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->connections_.insert(tracked);
            return;
        }
        // Called before the library closes the socket: the watcher never touches it after.
        auto* tracked = static_cast<Tracked*>(*socketContext);
        if (!tracked) return;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->connections_.erase(tracked);
        }
        // The watcher holds the mutex for its whole sweep, so after the erase it can no longer
        // reach this object.
        delete tracked;
        *socketContext = nullptr;
    }
};

void HttpServer::arriving(MHD_Connection* connection) {
    // The socket context is the Tracked that the connection callback stored when the connection
    // opened.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info) return;
    auto* tracked = static_cast<Tracked*>(info->socket_context);
    if (tracked) tracked->deadline.store(ticks(Clock::now() + requestDeadline_), std::memory_order_relaxed);
}

void HttpServer::arrived(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* tracked = info ? static_cast<Tracked*>(info->socket_context) : nullptr;
    if (tracked) tracked->deadline.store(Tracked::kNoDeadline, std::memory_order_relaxed);
}

// Ends the connections whose request has not arrived in time. Shutting the socket down
// makes the library see the end of the stream and close the connection itself.
void HttpServer::watchDeadlines() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Waiting releases the mutex, which lets connections open and close. The quarter second is
        // how late a deadline may be noticed, and stopWatcher() can end the wait early.
        wake_.wait_for(lock, std::chrono::milliseconds(250));
        const Clock::time_point now = Clock::now();
        size_t closed = 0;
        for (Tracked* tracked : connections_) {
            // An idle deadline is the largest 64-bit value, so it does not come due. The closing
            // flag keeps a connection from being shut down and counted again while its entry waits
            // for the library's close notification.
            if (!tracked->closing && tracked->deadline.load(std::memory_order_relaxed) <= ticks(now)) {
                ::shutdown(tracked->fd, SHUT_RDWR);
                tracked->closing = true;
                ++closed;
            }
        }
        if (closed)
            HOST_LOG_WARNING("closed %zu connections whose request did not arrive within %lld s", closed,
                             static_cast<long long>(requestDeadline_.count()));
    }
}

HttpServer::HttpServer(int listenFd, unsigned threads, size_t maxBody, Handler handler, Refusal refusal,
                       unsigned requestDeadlineSeconds)
    : handler_(std::move(handler)),
      refusal_(std::move(refusal)),
      maxBody_(maxBody),
      pid_(std::to_string(::getpid())),
      requestDeadline_(requestDeadlineSeconds) {
    // Started first, so that deadlines are watched from the first connection on; until then the
    // set is empty.
    watcher_ = std::thread(&HttpServer::watchDeadlines, this);
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &Callbacks::access,
        this, MHD_OPTION_EXTERNAL_LOGGER, &logFromLibrary, nullptr, MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerAddressLimit, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection, this, MHD_OPTION_END);
    if (!daemon_) {
        // The destructor does not run when a constructor throws, and destroying a thread that was
        // not joined would end the process.
        stopWatcher();
        throw std::runtime_error("cannot start the HTTP server");
    }
}

void HttpServer::stopWatcher() {
    {
        // Setting the flag under the mutex prevents a lost wake-up: the watcher cannot be between
        // its test of the flag and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

HttpServer::~HttpServer() {
    // Hand the listening socket back first: it belongs to the master and the other workers.
    MHD_quiesce_daemon(daemon_);
    // The daemon stops before the watcher, since its callbacks still use the mutex and the set
    // while connections close, and the watcher keeps enforcing deadlines meanwhile.
    MHD_stop_daemon(daemon_);
    stopWatcher();
}

}  // namespace soapengine::host
