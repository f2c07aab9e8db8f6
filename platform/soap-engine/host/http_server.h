// The HTTP side of a worker: serves POST requests accepted on a shared listening socket on
// a pool of threads, reading each body up to a limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

struct MHD_Daemon;
struct MHD_Connection;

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
    // Connections one worker holds at most, and of them from one client address; further
    // ones are closed as soon as they are accepted.
    static constexpr unsigned kConnectionLimit = 1024;
    static constexpr unsigned kPerAddressLimit = 256;
    static constexpr unsigned kDefaultRequestDeadlineSeconds = 30;

    // Starts serving on listenFd (which stays the caller's) with threads request threads.
    // Every reply carries the header "X-Worker-Pid" with this process's id. A request's
    // headers and body must have arrived within requestDeadlineSeconds of the connection's
    // start or of the previous reply on it, else the connection is closed. Throws
    // std::runtime_error when the server cannot start.
    HttpServer(int listenFd, unsigned threads, size_t maxBody, Handler handler, Refusal refusal,
               unsigned requestDeadlineSeconds = kDefaultRequestDeadlineSeconds);
    // Stops accepting, waits for running requests and stops the threads.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    static constexpr const char* kWorkerHeader = "X-Worker-Pid";

private:
    struct Callbacks;
    using Clock = std::chrono::steady_clock;
    // One open connection: its socket and the deadline of the request arriving on it
    // (Clock ticks; kNoDeadline while a request is served). Written by the library's threads
    // without the lock; the set of connections changes only as they open and close.
    struct Tracked {
        static constexpr int64_t kNoDeadline = INT64_MAX;
        int fd;
        std::atomic<int64_t> deadline{kNoDeadline};
        bool closing = false;  // the watcher's own
    };
    void watchDeadlines();
    void stopWatcher();
    void arriving(MHD_Connection* connection);  // a request begins to arrive
    void arrived(MHD_Connection* connection);   // its headers and body are in

    Handler handler_;
    Refusal refusal_;
    size_t maxBody_;
    std::string pid_;
    std::chrono::seconds requestDeadline_;
    std::mutex mutex_;  // guards connections_ and stopping_
    std::condition_variable wake_;
    std::unordered_set<Tracked*> connections_;
    bool stopping_ = false;
    std::thread watcher_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace soapengine::host
