// What the receiver's tests and its benchmark share: a read-only view of ring 1230,
// waiting for a condition, reading status files, and stopping a child with a deadline.
#ifndef TSCATCHER_TEST_SUPPORT_H
#define TSCATCHER_TEST_SUPPORT_H

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"
#include "stream_writer_support.h"

namespace tstest {

// Ring 1230 mapped read-only while it exists; header() is null when it does not.
class RingView {
public:
    RingView()
    {
        int id = shmget(feedrunner::RING_KEY_UDP_INPUT, 0, 0);
        if (id < 0)
            return;
        void *address = shmat(id, nullptr, SHM_RDONLY);
        if (address != reinterpret_cast<void *>(-1))
            m_header = static_cast<const CircularBufferHeader *>(address);
    }
    ~RingView()
    {
        if (m_header)
            shmdt(m_header);
    }
    RingView(const RingView &) = delete;
    RingView &operator=(const RingView &) = delete;
    const CircularBufferHeader *header() const { return m_header; }
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(m_header) + sizeof *m_header; }

private:
    const CircularBufferHeader *m_header = nullptr;
};

inline bool ringExists()
{
    return shmget(feedrunner::RING_KEY_UDP_INPUT, 0, 0) >= 0;
}

// Polls condition every 10 ms for up to ms milliseconds.
inline bool waitUntil(const std::function<bool()> &condition, int ms)
{
    for (int waited = 0;; waited += 10) {
        if (condition())
            return true;
        if (waited >= ms)
            return false;
        usleep(10000);
    }
}

// The whole file; "<missing>" when it cannot be read.
inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to ms for the child; its waitpid status, or -1 when it is still running.
inline int waitChild(pid_t pid, int ms)
{
    int status = -1;
    waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
    return status;
}

// Sends signo and waits up to ms; the waitpid status, or -1 (the child is then killed).
inline int stopChild(pid_t pid, int signo, int ms)
{
    kill(pid, signo);
    int status = waitChild(pid, ms);
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}

}  // namespace tstest

#endif
