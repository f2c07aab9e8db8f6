// The SysV shared-memory ring between the stream receiver, the live stream player and the
// frame server: a 168-byte header, the data area and 4 spare bytes. One writing process
// and one reading process per ring; there is no lock (the writer updates its offsets
// after copying, the reader updates readOffset). Linkable on its own.
//
// The segment's mode lets any local user write the header, so no operation trusts it for
// where it copies: every copy and every pointer stays inside the capacity this object
// mapped. A header whose capacity is not the mapped one, or whose write offset lies past it,
// counts as damaged: a write, reserve or advance starts again at offset 0 (a creator also
// stores its own capacity back), the write pointer is the start of the data area, and a
// read finds no data (ERR_NO_DATA); a reader whose own offset lies past the capacity starts
// again at the write offset. An offset equal to the capacity is the ring's own state after
// a write that ended there, not damage.
#ifndef MEDIASTREAMS_CIRCULARBUFFER_H
#define MEDIASTREAMS_CIRCULARBUFFER_H

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the ring header is mapped as it lies: little-endian");

// Header at the start of the segment (little-endian, the appliance's layout).
struct CircularBufferHeader {
    uint32_t status;        // 1 while a synchronised clip is written (output rings)
    uint32_t writerActive;  // the input writer's state: 0 idle, 1 writing, 2/3 stop, -1 quit
    uint64_t capacity;      // size of the data area
    uint64_t readOffset;    // next byte to read
    uint64_t writeOffset;   // where the next write starts
    uint64_t blockSize;     // largest write; in block mode the distance between writes
    uint64_t totalWritten;  // sum of all write lengths
    uint32_t wrapped;       // 1 once a write restarted at the beginning
    uint8_t reserved[116];  // zero
};
static_assert(sizeof(CircularBufferHeader) == 168, "ring header is 168 bytes");
static_assert(offsetof(CircularBufferHeader, writerActive) == 4, "ring header layout");
static_assert(offsetof(CircularBufferHeader, capacity) == 8, "ring header layout");
static_assert(offsetof(CircularBufferHeader, readOffset) == 16, "ring header layout");
static_assert(offsetof(CircularBufferHeader, writeOffset) == 24, "ring header layout");
static_assert(offsetof(CircularBufferHeader, blockSize) == 32, "ring header layout");
static_assert(offsetof(CircularBufferHeader, totalWritten) == 40, "ring header layout");
static_assert(offsetof(CircularBufferHeader, wrapped) == 48, "ring header layout");
static_assert(offsetof(CircularBufferHeader, reserved) == 52, "ring header layout");

class CCircularBuffer {
public:
    static constexpr uint64_t HEADER_SIZE = sizeof(CircularBufferHeader);
    static constexpr uint64_t SEGMENT_EXTRA = HEADER_SIZE + 4;  // header and spare bytes
    static constexpr uint64_t MIN_CAPACITY = 172;
    static constexpr uint64_t MAX_CAPACITY = 0x10000000;

    // Result codes.
    static constexpr int ERR_NOT_ATTACHED = -1;
    static constexpr int ERR_EMPTY_WRITE = -3;
    static constexpr int ERR_NO_DATA = -4;
    static constexpr int ERR_TOO_LONG = -20;

    CCircularBuffer() = default;
    CCircularBuffer(const CCircularBuffer &) = delete;
    CCircularBuffer &operator=(const CCircularBuffer &) = delete;
    // Detaches; a creator also marks the segment for removal.
    virtual ~CCircularBuffer();

    // Maps the segment of key with capacity + 172 bytes. A creator writes the header and
    // zeroes the data area; a non-creator leaves both as found. 0, or -1 when the capacity
    // lies outside 172..268,435,456 or the segment cannot be got or mapped.
    int init(uint64_t capacity, int key, bool creator, uint64_t blockSize);
    // shmget (IPC_CREAT, 0666) and shmat read-write; 0 or -1.
    int attach(int key, uint64_t size);
    // A reader's check: true when the attached segment was removed (its creator ended) or
    // the key now names another segment (the creator started again).
    bool replaced() const;
    // Attaches the segment the key names now (creating it, as init does, when there is
    // none yet; never for a read-only reader) and then lets the old one go; the header is
    // left as found. 0, or -1 with the old segment kept.
    int reattach();
    // A reader that only looks: maps the existing segment of key, of at least capacity +
    // 172 bytes, read-only, and never creates one. 0, or -1 when the capacity lies outside
    // 172..268,435,456, there is no such segment (yet) or it cannot be mapped. The ring is
    // then only read through header() and data(); replaced() and reattach() follow it.
    int attachReadOnly(uint64_t capacity, int key);
    // Lets the segment go without removing it, creator or not; the object is then as new,
    // neither creator nor read-only (a writer that removes its segment itself, in its own
    // order, calls this afterwards).
    void detach();

    // Stream mode copies length bytes at writeOffset, continuing at the start; block mode
    // writes one block at writeOffset (or at 0 when a block no longer fits) and advances
    // by the block size. Never looks at readOffset. 0, -1, -3 or -20.
    int write(const void *source, uint64_t length, bool streamMode);
    // Copies length bytes from readOffset. 0, -1, -20, or -4 when fewer are available.
    int read(void *destination, uint64_t length);

    void setStatus(uint32_t value);
    void setWriterActive(uint32_t value);
    uint32_t writerActive() const;

    // writeOffset when length fits before the end, else writeOffset becomes 0 and 0 is
    // returned (0 when not attached).
    uint64_t reserve(uint64_t length);
    // The following four need an attached ring. roomToEnd and writePointer each read the
    // header once: a caller that pairs them trusts the writer's header between the two.
    uint64_t roomToEnd() const;
    uint8_t *writePointer() const;
    void advance(uint64_t length);
    void info(uint32_t *writerActive, uint32_t *status, uint64_t *capacity, uint64_t *readOffset,
              uint64_t *writeOffset, uint64_t *blockSize) const;
    // 0 when length bytes of room lie between from and to (forward), else -1 (also for a
    // position past the capacity).
    int hasSpace(uint64_t length, uint64_t from, uint64_t to) const;
    // 0 when length bytes of data lie between to and from (forward), else -1 (also for a
    // position past the capacity).
    int hasData(uint64_t length, uint64_t from, uint64_t to) const;
    void resetOffsets();

    // The same operations under the names the stream receiver and the frame server use.
    int Init(uint64_t capacity, int key, bool creator, uint64_t blockSize)
    {
        return init(capacity, key, creator, blockSize);
    }
    void SetActive(uint32_t value) { setWriterActive(value); }
    uint32_t IsActive() const { return writerActive(); }
    // continuous: stream mode; otherwise block mode.
    int Write(const void *source, uint64_t length, bool continuous) { return write(source, length, continuous); }

    bool attached() const { return m_attached; }
    bool creator() const { return m_creator; }
    int segmentId() const { return m_segment_id; }
    CircularBufferHeader *header() const { return m_header; }
    uint8_t *data() const { return reinterpret_cast<uint8_t *>(m_header) + HEADER_SIZE; }

private:
    bool m_attached = false;                 // the segment is mapped
    bool m_creator = false;                  // owns the header, removes the segment
    bool m_read_only = false;                // mapped read-only, never creates a segment
    CircularBufferHeader *m_header = nullptr;  // the mapped segment
    int m_segment_id = -1;                   // SysV identifier
    int m_key = -1;                          // the key given to init
    uint64_t m_size = 0;                     // the segment's size given to init
    uint64_t m_block_size = 0;               // the block size a creator was given
    uint64_t m_capacity = 0;                 // the data area mapped: m_size less SEGMENT_EXTRA
};

#endif
