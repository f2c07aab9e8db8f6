// A scripted TCP peer on a thread of the test: it listens on an address and port, accepts one
// connection and plays its steps on it, byte for byte, so that a test can be the broken or
// hostile server a client meets (a record cut short, silence after a head, a flood, a close
// or reset in the middle of a reply). Header-only; tests link the INTERFACE target
// hostile-peer. Every wait is bounded, and the destructor ends the thread at once.
#ifndef QUORIN_HOSTILE_PEER_H
#define QUORIN_HOSTILE_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

struct Step {
    enum Kind { Read, Send, Pause, Close, Reset, Flood, Hold } kind;
    std::string bytes;  // Send: the bytes; Flood: the pattern repeated
    int n = 0;          // Read: bytes to read; Pause: milliseconds
};

inline Step read(int n) { return {Step::Read, "", n}; }
inline Step send(const std::string &bytes) { return {Step::Send, bytes, 0}; }
inline Step pause(int ms) { return {Step::Pause, "", ms}; }
inline Step close() { return {Step::Close, "", 0}; }
// Closes with a reset (SO_LINGER 0) instead of an orderly end of stream.
inline Step reset() { return {Step::Reset, "", 0}; }
// Sends the pattern again and again until the client sends something or closes, or ms pass
// (0: no limit), or the peer is destroyed; then the next step follows.
inline Step flood(const std::string &pattern, int ms = 0) { return {Step::Flood, pattern, ms}; }
// Keeps the connection open, reading and dropping what comes, until the peer is destroyed.
inline Step hold() { return {Step::Hold, "", 0}; }

// Bytes from hex digits ("0a1B ff" gives 0a 1b ff; anything but hex digits is skipped).
inline std::string unhex(const std::string &hex)
{
    std::string out;
    int high = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    return out;
}

class TcpPeer {
public:
    // Listens at once (a client may connect as soon as this returns); plays steps on the first
    // connection. After the last step the connection is closed.
    TcpPeer(const std::string &address, int port, std::vector<Step> steps) : steps_(std::move(steps))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0 ||
            listen(listener_, 4) != 0) {
            if (listener_ >= 0)
                ::close(listener_);
            throw std::runtime_error("hostile peer: cannot listen on " + address + ":" + std::to_string(port));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~TcpPeer()
    {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0)
            ::close(conn_);
        ::close(listener_);
    }
    TcpPeer(const TcpPeer &) = delete;
    TcpPeer &operator=(const TcpPeer &) = delete;

    // Every byte read from the client so far.
    std::string received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    bool connected() const { return accepted_; }
    // True when the client sent bytes while a flood step was sending (so it was not stuck
    // draining the flood); floodEnded once a flood step is over.
    bool sentDuringFlood() const { return sentDuringFlood_; }
    bool floodEnded() const { return floodEnded_; }
    // Waits until every step has been played (at most ms); true when they have.
    bool waitDone(int ms = 5000) const
    {
        for (int i = 0; i < ms / 5 && !done_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done_;
    }

private:
    // Waits up to ms (0: one look) for fd to be ready for events; false when stopping or out
    // of time.
    bool ready(int fd, short events, int ms)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p{fd, events, 0};
            if (poll(&p, 1, left <= 0 ? 0 : left < 10 ? static_cast<int>(left) : 10) > 0)
                return true;
            if (left <= 0)
                return false;
        }
        return false;
    }
    // Reads what is there into received_; false when the client has closed.
    bool take()
    {
        char buf[4096];
        ssize_t n = recv(conn_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buf, static_cast<size_t>(n));
        }
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
    }
    size_t receivedSize() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_.size();
    }
    void run()
    {
        if (!ready(listener_, POLLIN, 10000)) {
            done_ = true;
            return;
        }
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        accepted_ = conn_ >= 0;
        for (const Step &s : steps_) {
            if (conn_ < 0 || stop_)
                break;
            switch (s.kind) {
            case Step::Read: {
                size_t want = receivedSize() + static_cast<size_t>(s.n);
                while (receivedSize() < want && ready(conn_, POLLIN, 5000) && take()) {
                }
                break;
            }
            case Step::Send:
                ::send(conn_, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL);
                break;
            case Step::Pause:
                for (int i = 0; i < s.n / 5 && !stop_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                break;
            case Step::Reset: {
                linger l{1, 0};
                setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
            }
                [[fallthrough]];
            case Step::Close:
                ::close(conn_);
                conn_ = -1;
                break;
            case Step::Flood: {
                auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.n);
                size_t before = receivedSize();
                // Sends block briefly rather than fail, so the connection never runs dry.
                timeval brief{0, 20000};
                setsockopt(conn_, SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof(brief));
                while (!stop_ && (s.n == 0 || std::chrono::steady_clock::now() < end)) {
                    if (ready(conn_, POLLIN, 0)) {
                        if (!take())
                            break;
                        if (receivedSize() > before) {
                            sentDuringFlood_ = true;
                            break;
                        }
                    }
                    if (::send(conn_, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
                        errno != EINTR)
                        break;
                }
                floodEnded_ = true;
                break;
            }
            case Step::Hold:
                while (!stop_) {
                    if (ready(conn_, POLLIN, 20) && !take())
                        break;
                }
                break;
            }
        }
        if (conn_ >= 0) {
            ::close(conn_);
            conn_ = -1;
        }
        done_ = true;
    }

    std::vector<Step> steps_;
    int listener_ = -1;
    int conn_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> sentDuringFlood_{false};
    std::atomic<bool> floodEnded_{false};
    mutable std::mutex mutex_;
    std::string received_;
};

}  // namespace hostile

#endif
