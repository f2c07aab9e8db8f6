// Helpers of the protocol tests: socket-pair transports, a scripted peer, captured
// standard error, and byte builders.
#ifndef KLV_TEST_SUPPORT_H
#define KLV_TEST_SUPPORT_H

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "klv/klv_catalogue.h"

namespace klvtest {

using Bytes = std::vector<uint8_t>;

// Stream callbacks over a descriptor held in IOCtx; end of stream reads as a failure.
int fdRead(void *ctx, void *buffer, uint32_t max);
int fdWrite(void *ctx, const void *data, uint32_t n);

// A connected pair of stream sockets, closed on destruction.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair();
    ~SocketPair();
    void closeEnd(int i);
};

// A client PROTOCOL over the descriptor *fd with the catalogue and the fixed codec.
void initClient(PROTOCOL *p, int *fd);

// Reads one whole KLV message from fd (blocking); empty at end of stream.
Bytes readMessage(int fd);
bool writeAll(int fd, const Bytes &b);

// The big-endian sequence number at value offset 0 of a message with a 0x83 length.
uint32_t sequenceOf(const Bytes &msg);

// A message: the key, 0x83 and three length bytes, the value.
Bytes message(const uint8_t *key, const Bytes &value);
void put32(Bytes &b, uint32_t v);
void put64(Bytes &b, uint64_t v);

// A peer thread on one end of a socket pair: reads one request, writes what the script
// makes of it (given the request's sequence number), then closes its end when asked.
class ScriptedPeer {
public:
    using Script = std::function<Bytes(uint32_t sequence, const Bytes &request)>;
    ScriptedPeer(int fd, Script script, bool closeAfter = false);
    ~ScriptedPeer();
    Bytes request() const { return request_; }

private:
    std::thread thread_;
    Bytes request_;
};

// Captures what is written to standard error between construction and text().
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string text();

private:
    std::FILE *file_ = nullptr;  // anonymous, removed when closed
    int saved_ = -1;
    bool done_ = false;
};

}  // namespace klvtest

#endif
