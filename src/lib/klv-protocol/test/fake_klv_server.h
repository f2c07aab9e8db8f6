// A scripted KLV command server for the tests and benchmarks of cplquery: it listens on
// 127.0.0.1:11730 (run it in the sandbox), takes one connection at a time, records the
// request bytes of the first message and answers as its script says.
#ifndef KLV_TEST_FAKE_KLV_SERVER_H
#define KLV_TEST_FAKE_KLV_SERVER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klvtest {

enum class Script {
    List,           // a REPLY_GETCPLLIST with `count` compositions, status 0
    StatusFailed,   // the list with status byte 1
    WrongSequence,  // the list echoing another sequence number
    WrongKey,       // a known key of another command's reply
    UnknownKey,     // a key that no message has
    BadLength,      // length byte 0x80 (a zero-length value)
    CloseMidReply,  // half of the reply, then the connection closes
    CloseAtOnce,    // the connection closes without a reply
    Trickle,        // the list, one byte per send
    Silence,        // no reply until the client goes away
};

class FakeKlvServer {
public:
    // Binds and listens before returning; throws std::runtime_error when it cannot.
    FakeKlvServer(Script script, uint32_t count);
    ~FakeKlvServer();
    FakeKlvServer(const FakeKlvServer &) = delete;
    FakeKlvServer &operator=(const FakeKlvServer &) = delete;

    // The bytes of the first request received (empty until one arrived).
    std::vector<uint8_t> firstRequest();
    // The UUID of composition i of the list the server sends.
    static void compositionId(uint32_t i, uint8_t out[16]);

private:
    void run();
    void serve(int fd);
    std::vector<uint8_t> buildReply() const;

    Script script_;
    uint32_t count_;
    std::vector<uint8_t> reply_;  // built once; only serve() touches it
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<uint8_t> firstRequest_;
    std::thread thread_;
};

}  // namespace klvtest

#endif
