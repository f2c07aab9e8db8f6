/*
 * A background thread takes loopback connections one at a time, reads one whole KLV request from
 * each, and then sends, alters, cuts short or withholds a prepared reply as the script says. The
 * constructor builds that reply with sequence number 0, and serve() overwrites those four bytes
 * for each request before anything is sent. Waits for input poll the stop flag, which lets the
 * destructor join the thread before it closes the listening socket. The recorded first request is
 * shared with the calling thread, so a mutex guards it.
 */
#include "fake_klv_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "klv/klv_catalogue.h"

namespace klvtest {

namespace {

constexpr uint16_t PORT = 11730;
// Bounds how long an idle wait goes without looking at the stop flag, and so roughly how long the
// destructor waits for the thread.
constexpr int POLL_MS = 50;

// Loops because send() on a stream socket may take fewer bytes than offered. MSG_NOSIGNAL turns a
// closed peer into an error return; without it SIGPIPE could end the test process.
bool sendAll(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Waits for readable data or the stop flag; false when stopping.
bool waitReadable(int fd, const std::atomic<bool> &stop)
{
    while (!stop) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, POLL_MS);
        // A hang-up or socket error also makes poll() return a positive count, so true does not
        // promise data: the accept() or recv() that follows reports the condition. A timeout
        // returns 0 and goes round to test the flag again.
        if (r > 0)
            return true;
        if (r < 0)
            return false;
    }
    return false;
}

}  // namespace

void FakeKlvServer::compositionId(uint32_t i, uint8_t out[16])
{
    // The index goes in big-endian, so each composition has its own id: i = 258 gives 00 00 01 02
    // a4 a5 .. af.
    out[0] = static_cast<uint8_t>(i >> 24);
    out[1] = static_cast<uint8_t>(i >> 16);
    out[2] = static_cast<uint8_t>(i >> 8);
    out[3] = static_cast<uint8_t>(i);
    for (int b = 4; b < 16; ++b)
        out[b] = static_cast<uint8_t>(0xA0 + b);  // a4 .. af: upper half shows the case
}

// buildReply() reads script_ and count_, so both must stay declared ahead of reply_ in the class.
FakeKlvServer::FakeKlvServer(Script script, uint32_t count)
    : script_(script), count_(count), reply_(buildReply())
{
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("fake server: socket failed");
    int one = 1;
    // Lets the next server bind the same fixed port while old connections on it are still in
    // TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0 ||
        listen(listenFd_, 4) < 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        close(listenFd_);
        throw std::runtime_error(std::string("fake server: bind/listen failed: ") + std::strerror(errno));
    }
    // Started last, so that run() finds a listening socket and no failed construction leaves a
    // thread to join.
    thread_ = std::thread([this] { run(); });
}

FakeKlvServer::~FakeKlvServer()
{
    // The order matters: the thread polls listenFd_ until it is joined, and a descriptor closed
    // earlier could be reused for something else in the meantime.
    stop_ = true;
    thread_.join();
    close(listenFd_);
}

std::vector<uint8_t> FakeKlvServer::firstRequest()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return firstRequest_;
}

void FakeKlvServer::run()
{
    while (waitReadable(listenFd_, stop_)) {
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        serve(fd);
        close(fd);
    }
}

void FakeKlvServer::serve(int fd)
{
    // Collect one whole request: key, BER length, value.
    std::vector<uint8_t> req;
    uint8_t chunk[256];
    size_t total = 0;
    // total stays 0 until the whole length field has arrived; a known total is at least 17, so 0
    // can stand for "not known yet".
    while (total == 0 || req.size() < total) {
        if (!waitReadable(fd, stop_))
            return;
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            return;
        req.insert(req.end(), chunk, chunk + n);
        if (total == 0 && req.size() >= 17) {
            uint8_t b = req[16];
            // With 0x80 set, the low bits count the length bytes that follow. For 83 00 00 08,
            // nlen is 3, len is 8 and total is 17 + 3 + 8 = 28.
            size_t nlen = b < 0x80 ? 0 : b - 0x80;
            if (req.size() < 17 + nlen)
                continue;
            size_t len = b < 0x80 ? b : 0;
            for (size_t i = 0; i < nlen; ++i)
                len = (len << 8) | req[17 + i];
            total = 17 + nlen + len;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (firstRequest_.empty())
            firstRequest_ = req;
    }
    // Offset 20 is the start of the value only when the request uses a 0x83 length (16 + 1 + 3). A
    // request shorter than 24 bytes counts as sequence 0.
    uint32_t sequence = req.size() >= 24 ? (uint32_t(req[20]) << 24 | uint32_t(req[21]) << 16 |
                                            uint32_t(req[22]) << 8 | req[23])
                                         : 0;
    std::vector<uint8_t> &reply = reply_;
    uint32_t echoed = script_ == Script::WrongSequence ? sequence + 7 : sequence;
    // Must match the layout made by buildReply(): BadLength has one length byte after the 16-byte
    // key, the other scripts have four.
    size_t header = script_ == Script::BadLength ? 17 : 20;
    for (int b = 0; b < 4; ++b)
        reply[header + b] = static_cast<uint8_t>(echoed >> (24 - 8 * b));
    switch (script_) {
    case Script::CloseMidReply:
        sendAll(fd, reply.data(), reply.size() / 2);
        return;
    case Script::CloseAtOnce:
        return;
    case Script::Trickle: {
        int one = 1;
        // Without this, Nagle's algorithm could merge the single bytes into larger segments and
        // the client would not see a trickle.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        for (uint8_t byte : reply)
            if (!sendAll(fd, &byte, 1))
                return;
        break;
    }
    case Script::Silence:
        break;
    default:
        sendAll(fd, reply.data(), reply.size());
        break;
    }
    // Keep the connection until the client closes it (or the server stops).
    while (waitReadable(fd, stop_))
        if (recv(fd, chunk, sizeof(chunk), 0) <= 0)
            return;
}

// The scripted reply, with sequence number 0: serve() puts the echoed number in.
std::vector<uint8_t> FakeKlvServer::buildReply() const
{
    auto put32 = [](std::vector<uint8_t> &v, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back(static_cast<uint8_t>(x >> s));
    };
    std::vector<uint8_t> value;
    // Three 4-byte fields and the status byte make 13, plus 16 for each id: two compositions take
    // 45 bytes.
    value.reserve(13 + size_t(count_) * 16);
    put32(value, 0);
    put32(value, count_);
    put32(value, 16);
    uint8_t id[16];
    for (uint32_t i = 0; i < count_; ++i) {
        compositionId(i, id);
        value.insert(value.end(), id, id + 16);
    }
    value.push_back(script_ == Script::StatusFailed ? 1 : 0);

    std::vector<uint8_t> msg(REPLY_GETCPLLIST_Packer.UL, REPLY_GETCPLLIST_Packer.UL + 16);
    if (script_ == Script::WrongKey)
        std::memcpy(msg.data(), REPLY_GETKDMLIST_Packer.UL, 16);
    if (script_ == Script::UnknownKey)
        msg[13] = 0x7E;
    if (script_ == Script::BadLength) {
        // The one length byte declares an empty value, yet the value bytes still follow it on the
        // wire.
        msg.push_back(0x80);
        msg.insert(msg.end(), value.begin(), value.end());
        return msg;
    }
    // The 0x83 form is used even for short values, which keeps the value at offset 20. A 45-byte
    // value is announced as 83 00 00 2D.
    msg.push_back(0x83);
    msg.push_back(static_cast<uint8_t>(value.size() >> 16));
    msg.push_back(static_cast<uint8_t>(value.size() >> 8));
    msg.push_back(static_cast<uint8_t>(value.size()));
    msg.insert(msg.end(), value.begin(), value.end());
    return msg;
}

}  // namespace klvtest
