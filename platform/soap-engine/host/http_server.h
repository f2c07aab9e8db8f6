// The HTTP side of a worker: serves POST requests accepted on a shared listening socket on
// a pool of threads, reading each body up to a limit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct MHD_Daemon;

namespace soapengine::host {

struct HttpRequest {
    const char* body;
    size_t bodyLength;
    std::string soapAction;
    std::string contentType;
    std::string peerAddress;
};

struct HttpReply {
    int status;
    std::string contentType;
    std::string body;
};

class HttpServer {
public:
    // Called on a pool thread for each complete request that is within the size limit.
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    // Called for a request whose body exceeds the limit (status 413) or whose method is not
    // POST (status 405); contentType is the request's.
    using Refusal = std::function<HttpReply(int status, const std::string& contentType)>;

    static constexpr unsigned kConnectionTimeoutSeconds = 30;

    // Starts serving on listenFd (which stays the caller's) with threads request threads.
    // Every reply carries the header "X-Worker-Pid" with this process's id. Throws
    // std::runtime_error when the server cannot start.
    HttpServer(int listenFd, unsigned threads, size_t maxBody, Handler handler, Refusal refusal);
    // Stops accepting, waits for running requests and stops the threads.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    static constexpr const char* kWorkerHeader = "X-Worker-Pid";

private:
    struct Callbacks;
    Handler handler_;
    Refusal refusal_;
    size_t maxBody_;
    std::string pid_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace soapengine::host
