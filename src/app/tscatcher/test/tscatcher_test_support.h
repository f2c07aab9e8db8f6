// What the receiver's tests and its benchmark share: a read-only view of ring 1230 and
// reading status files.
#ifndef TSCATCHER_TEST_SUPPORT_H
#define TSCATCHER_TEST_SUPPORT_H

#include <string>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"
#include "test_files.h"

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

// The whole file; "<missing>" when it cannot be read (an empty file is "").
inline std::string readFile(const std::string &path)
{
    return testsupport::readFileOr(path, "<missing>");
}

}  // namespace tstest

#endif
