/*
 * Lets one test process hold both ends of a KLV conversation: a client PROTOCOL does its I/O
 * through a socket descriptor, while a peer thread reads one request and answers with scripted
 * bytes. The peer side splits and builds messages by hand, without the library's codec. Standard
 * error is captured by pointing descriptor 2 at a temporary file and putting it back later.
 */
#include "test_support.h"


#include <cstdio>
#include <stdexcept>

namespace klvtest {

int fdRead(void *ctx, void *buffer, uint32_t max)
{
    ssize_t n = read(*static_cast<int *>(ctx), buffer, max);
    return n == 0 ? -1 : static_cast<int>(n);
}

int fdWrite(void *ctx, const void *data, uint32_t n)
{
    return static_cast<int>(send(*static_cast<int *>(ctx), data, n, MSG_NOSIGNAL));
}

SocketPair::SocketPair()
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) < 0)
        throw std::runtime_error("socketpair failed");
}

SocketPair::~SocketPair()
{
    closeEnd(0);
    closeEnd(1);
}

// Setting -1 makes a repeated call harmless: the destructor closes both ends even if a test has
// closed one, and a second close() could hit a descriptor that has since been reused.
void SocketPair::closeEnd(int i)
{
    if (fd[i] >= 0)
        close(fd[i]);
    fd[i] = -1;
}

// The PROTOCOL keeps the pointer, not the number: the int must outlive its use, and a changed *fd
// takes effect at the next read or write.
void initClient(PROTOCOL *p, int *fd)
{
    ProtocolInit(p, ProtocolPackerTbl, &KLVFixedOps, nullptr);
    p->IOCtx = fd;
    p->IORead = fdRead;
    p->IOWrite = fdWrite;
}

static bool readExact(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t k = read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Reads in three exact steps (key and first length byte, further length bytes, value), so nothing
// beyond this message is taken from the stream.
Bytes readMessage(int fd)
{
    Bytes m(17);
    if (!readExact(fd, m.data(), 17))
        return {};
    size_t nlen = m[16] < 0x80 ? 0 : m[16] - 0x80;
    m.resize(17 + nlen);
    if (!readExact(fd, m.data() + 17, nlen))
        return {};
    size_t len = m[16] < 0x80 ? m[16] : 0;
    for (size_t i = 0; i < nlen; ++i)
        len = (len << 8) | m[17 + i];
    size_t head = m.size();
    m.resize(head + len);
    if (!readExact(fd, m.data() + head, len))
        return {};
    return m;
}

bool writeAll(int fd, const Bytes &b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t k = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        off += static_cast<size_t>(k);
    }
    return true;
}

uint32_t sequenceOf(const Bytes &msg)
{
    if (msg.size() < 24)
        return 0;
    return uint32_t(msg[20]) << 24 | uint32_t(msg[21]) << 16 | uint32_t(msg[22]) << 8 | msg[23];
}

void put32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

void put64(Bytes &b, uint64_t v)
{
    for (int s = 56; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

Bytes message(const uint8_t *key, const Bytes &value)
{
    Bytes m(key, key + 16);
    m.push_back(0x83);
    m.push_back(static_cast<uint8_t>(value.size() >> 16));
    m.push_back(static_cast<uint8_t>(value.size() >> 8));
    m.push_back(static_cast<uint8_t>(value.size()));
    m.insert(m.end(), value.begin(), value.end());
    return m;
}

ScriptedPeer::ScriptedPeer(int fd, Script script, bool closeAfter)
{
    // Started in the body because request_ is declared after thread_ and must exist before the
    // thread writes to it.
    thread_ = std::thread([this, fd, script, closeAfter] {
        request_ = readMessage(fd);
        if (!request_.empty())
            writeAll(fd, script(sequenceOf(request_), request_));
        // shutdown() gives the other side its end of stream but keeps the descriptor number valid
        // for its owner to close.
        if (closeAfter)
            shutdown(fd, SHUT_RDWR);
    });
}

ScriptedPeer::~ScriptedPeer()
{
    // Returns once a request has been answered or the stream has ended, so fd must stay open until
    // then.
    thread_.join();
}

StderrCapture::StderrCapture()
{
    file_ = std::tmpfile();
    if (!file_)
        throw std::runtime_error("tmpfile failed");
    // Pushes out text buffered earlier, which would otherwise land in the capture.
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
}

StderrCapture::~StderrCapture()
{
    text();
    std::fclose(file_);
}

// The first call restores standard error and ends the capture; later calls read the same text
// again. The destructor calls it too, so the stream comes back even if the test never asked for
// the text.
std::string StderrCapture::text()
{
    if (!done_) {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        done_ = true;
    }
    std::string out;
    // Descriptor 2 was a duplicate sharing this file's offset, so the captured writes left the
    // position at their end.
    std::rewind(file_);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file_)) > 0)
        out.append(chunk, n);
    return out;
}

}  // namespace klvtest
