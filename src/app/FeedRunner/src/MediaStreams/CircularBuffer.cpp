// SysV shared-memory ring.
#include "MediaStreams/CircularBuffer.h"

#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

// The creator also removes the segment. The system keeps it until the last process has detached,
// so readers that still have it mapped can go on.
CCircularBuffer::~CCircularBuffer()
{
    if (!m_attached)
        return;
    shmdt(m_header);
    if (m_creator)
        shmctl(m_segment_id, IPC_RMID, nullptr);
}

// Lets go of the mapping but leaves the segment in place, even for its creator. As m_creator is
// cleared, the destructor will not remove it later either. Afterwards init or attachReadOnly may
// be called again.
void CCircularBuffer::detach()
{
    if (!m_attached)
        return;
    shmdt(m_header);
    m_attached = false;
    m_creator = false;
    m_read_only = false;
    m_header = nullptr;
    m_segment_id = -1;
}

int CCircularBuffer::attach(int key, uint64_t size)
{
    // Without IPC_EXCL an existing segment with this key is opened as it is; the call fails if
    // that one is smaller than size.
    int id = shmget(key_t(key), size_t(size), IPC_CREAT | 0666);
    if (id < 0)
        return -1;
    void *address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1))
        return -1;
    m_segment_id = id;
    m_header = static_cast<CircularBufferHeader *>(address);
    m_attached = true;
    return 0;
}

// Tells whether the mapped segment is no longer the one its key names: it is gone, marked for
// removal, or the key now leads to another id. A key that names nothing at the moment does not
// count as replaced.
bool CCircularBuffer::replaced() const
{
    if (!m_attached)
        return false;
    struct shmid_ds state;
    if (shmctl(m_segment_id, IPC_STAT, &state) != 0 || (state.shm_perm.mode & SHM_DEST))
        return true;
    // Size 0 and no flags: only looks the key up, creating nothing and accepting a segment of
    // whatever size.
    const int named = shmget(key_t(m_key), 0, 0);
    return named >= 0 && named != m_segment_id;
}

// Moves to the segment the key names now. Refused for a creator, whose init would have to set up
// the header of the new segment.
int CCircularBuffer::reattach()
{
    if (!m_attached || m_creator)
        return -1;
    const int id = shmget(key_t(m_key), size_t(m_size), m_read_only ? 0 : IPC_CREAT | 0666);
    if (id < 0)
        return -1;
    void *address = shmat(id, nullptr, m_read_only ? SHM_RDONLY : 0);
    if (address == reinterpret_cast<void *>(-1))
        return -1;
    // The old mapping goes only once the new one exists, so on -1 the object still works with the
    // old segment.
    shmdt(m_header);
    m_segment_id = id;
    m_header = static_cast<CircularBufferHeader *>(address);
    return 0;
}

int CCircularBuffer::attachReadOnly(uint64_t capacity, int key)
{
    if (m_attached || capacity < MIN_CAPACITY || capacity > MAX_CAPACITY)
        return -1;
    // No IPC_CREAT: a reader fails when the ring is missing instead of leaving an empty one
    // behind.
    const int id = shmget(key_t(key), size_t(capacity + SEGMENT_EXTRA), 0);
    if (id < 0)
        return -1;
    void *address = shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void *>(-1))
        return -1;
    m_segment_id = id;
    m_header = static_cast<CircularBufferHeader *>(address);
    m_attached = true;
    m_read_only = true;
    m_key = key;
    m_size = capacity + SEGMENT_EXTRA;
    m_capacity = capacity;
    return 0;
}

// A creator clears the header and the data, also in a segment that already existed. Others leave
// both as they are, and their blockSize argument does not matter to write, which then takes the
// block size from the header.
int CCircularBuffer::init(uint64_t capacity, int key, bool creator, uint64_t blockSize)
{
    if (m_attached || capacity < MIN_CAPACITY || capacity > MAX_CAPACITY)
        return -1;
    if (attach(key, capacity + SEGMENT_EXTRA) != 0 || !m_header)
        return -1;
    m_key = key;
    m_size = capacity + SEGMENT_EXTRA;
    m_capacity = capacity;
    m_block_size = blockSize;
    m_creator = creator;
    if (creator) {
        memset(m_header, 0, HEADER_SIZE);
        m_header->capacity = capacity;
        m_header->blockSize = blockSize;
        memset(data(), 0, size_t(capacity));
    }
    return 0;
}

// The header lies in a segment any local user may write, and changes under every operation:
// each field is loaded once into a local that is checked and then used, and every copy is
// bounded by the capacity this object mapped, never by the header's. A header whose capacity
// is not the mapped one, or whose write offset lies past it, is damaged: a writer starts
// again at offset 0 (a creator also puts its capacity back), a reader finds no data.
namespace {

// Relaxed atomic access makes it one real load: the compiler may not read the field a second time
// after the check.
uint64_t load(const uint64_t &field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

// Pairs with publish: whoever sees the new offset also sees the bytes copied before it.
uint64_t loadAcquire(const uint64_t &field)
{
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

void store(uint64_t &field, uint64_t value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// Stores an offset after the bytes it covers were copied.
void publish(uint64_t &field, uint64_t value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

// Where a write starts: the header's write offset, or 0 when the header is damaged; with
// mend (a creator's write) the mapped capacity is then stored back.
struct WriteStart {
    uint64_t offset;
    bool damaged;
};

inline WriteStart writeStart(CircularBufferHeader &h, uint64_t capacity, bool mend)
{
    const uint64_t offset = load(h.writeOffset);
    // An offset equal to the capacity is valid: it is what a write leaves that ends exactly at the
    // end of the data area.
    if (load(h.capacity) == capacity && offset <= capacity)
        return {offset, false};
    if (mend)
        store(h.capacity, capacity);
    return {0, true};
}

}  // namespace

// Stream mode packs the bytes without gaps and splits them at the end of the area. Block mode
// gives each write a slot of one block, so the data stays in one piece. Either way length may not
// exceed one block.
int CCircularBuffer::write(const void *source, uint64_t length, bool streamMode)
{
    if (!m_attached)
        return ERR_NOT_ATTACHED;
    if (length == 0)
        return ERR_EMPTY_WRITE;
    CircularBufferHeader *h = m_header;
    const uint64_t capacity = m_capacity;
    uint64_t block = load(h->blockSize);
    if (m_creator && block != m_block_size) {
        // Another writer changed it: the creator's own block size is put back.
        block = m_block_size;
        store(h->blockSize, block);
    }
    // The block size may come from the shared header, so it does not replace the check against the
    // mapped capacity.
    if (length > block || length > capacity)
        return ERR_TOO_LONG;
    const uint8_t *bytes = static_cast<const uint8_t *>(source);
    // A damaged header starts again at 0: that is a wrap, as at the end of the data area.
    const WriteStart start = writeStart(*h, capacity, m_creator);
    const uint64_t offset = start.offset;
    if (streamMode) {
        // Compared by subtraction, which cannot overflow, since writeStart returns no offset above
        // the capacity.
        if (length <= capacity - offset) {
            memcpy(data() + offset, bytes, size_t(length));
            publish(h->writeOffset, offset + length);
        } else {
            // With capacity 100, offset 90 and length 30, 10 bytes go to the end, 20 to the front,
            // and the new offset is 20.
            const uint64_t head = capacity - offset;
            memcpy(data() + offset, bytes, size_t(head));
            memcpy(data(), bytes + head, size_t(length - head));
            publish(h->writeOffset, length - head);
            h->wrapped = 1;
        }
    } else {
        // The whole block must fit, not just length. With 0x4000000 bytes and blocks of 0x200000,
        // 32 writes fill the area and the next one starts at 0.
        if (block <= capacity - offset) {
            memcpy(data() + offset, bytes, size_t(length));
            publish(h->writeOffset, offset + block);
        } else {
            memcpy(data(), bytes, size_t(length));
            // Limited to the capacity, as a larger offset would make the next call take the header
            // for damaged.
            publish(h->writeOffset, block <= capacity ? block : capacity);
            h->wrapped = 1;
        }
    }
    if (start.damaged)
        h->wrapped = 1;
    store(h->totalWritten, load(h->totalWritten) + length);
    return 0;
}

// Copies exactly length bytes or none. It stores the read offset in the shared header, so it needs
// the writable mapping of init, not that of attachReadOnly.
int CCircularBuffer::read(void *destination, uint64_t length)
{
    if (!m_attached)
        return ERR_NOT_ATTACHED;
    CircularBufferHeader *h = m_header;
    const uint64_t capacity = m_capacity;
    if (length > capacity)
        return ERR_TOO_LONG;
    if (length == 0)
        return 0;
    const uint64_t w = loadAcquire(h->writeOffset), r = load(h->readOffset);
    if (load(h->capacity) != capacity || w > capacity)
        return ERR_NO_DATA;
    if (r > capacity) {
        // Lost its place: it goes on from the writer's next byte.
        store(h->readOffset, w);
        return ERR_NO_DATA;
    }
    // Equal offsets mean empty. With capacity 100, write offset 20 and read offset 90, 20 + 100 -
    // 90 = 30 bytes are waiting.
    const uint64_t available = w >= r ? w - r : w + capacity - r;
    if (available < length)
        return ERR_NO_DATA;
    uint8_t *out = static_cast<uint8_t *>(destination);
    if (length <= capacity - r) {
        memcpy(out, data() + r, size_t(length));
        store(h->readOffset, r + length);
    } else {
        const uint64_t head = capacity - r;
        memcpy(out, data() + r, size_t(head));
        memcpy(out + head, data(), size_t(length - head));
        store(h->readOffset, length - head);
    }
    return 0;
}

void CCircularBuffer::setStatus(uint32_t value)
{
    if (m_attached)
        m_header->status = value;
}

void CCircularBuffer::setWriterActive(uint32_t value)
{
    if (m_attached)
        m_header->writerActive = value;
}

uint32_t CCircularBuffer::writerActive() const
{
    return m_attached ? m_header->writerActive : 0;
}

// Finds a start where length bytes lie in one piece, going back to 0 when the rest of the area is
// too short. The caller then fills from writePointer and calls advance; the bytes are not
// announced before that.
uint64_t CCircularBuffer::reserve(uint64_t length)
{
    if (!m_attached)
        return 0;
    const WriteStart start = writeStart(*m_header, m_capacity, m_creator);
    if (length <= m_capacity - start.offset) {
        if (start.damaged)
            store(m_header->writeOffset, 0);
        return start.offset;
    }
    store(m_header->writeOffset, 0);
    return 0;
}

// This, writePointer, advance and info use the header without testing m_attached, so the ring must
// be attached.
uint64_t CCircularBuffer::roomToEnd() const
{
    return m_capacity - writeStart(*m_header, m_capacity, false).offset;
}

uint8_t *CCircularBuffer::writePointer() const
{
    return data() + writeStart(*m_header, m_capacity, false).offset;
}

void CCircularBuffer::advance(uint64_t length)
{
    const uint64_t offset = writeStart(*m_header, m_capacity, m_creator).offset;
    // Reaching the end gives 0 here, while write leaves the offset at the capacity. Neither
    // wrapped nor totalWritten is touched.
    publish(m_header->writeOffset, length >= m_capacity - offset ? 0 : offset + length);
}

// Copies the header fields as they stand, unchecked, so a damaged header shows here. Null pointers
// are skipped.
void CCircularBuffer::info(uint32_t *writerActive, uint32_t *status, uint64_t *capacity,
                           uint64_t *readOffset, uint64_t *writeOffset, uint64_t *blockSize) const
{
    const CircularBufferHeader *h = m_header;
    if (writerActive) *writerActive = h->writerActive;
    if (status) *status = h->status;
    if (capacity) *capacity = h->capacity;
    if (readOffset) *readOffset = h->readOffset;
    if (writeOffset) *writeOffset = h->writeOffset;
    if (blockSize) *blockSize = h->blockSize;
}

int CCircularBuffer::hasSpace(uint64_t length, uint64_t from, uint64_t to) const
{
    if (!m_attached)
        return -1;
    if (length == 0)
        return 0;
    if (from > m_capacity || to > m_capacity)
        return -1;
    // The distance forward from one offset to the other. With capacity 100, from 90 and to 20 it
    // is 30. Equal offsets give 0, so a length above 0 is refused.
    uint64_t distance = to - from + (to < from ? m_capacity : 0);
    return distance >= length ? 0 : -1;
}

int CCircularBuffer::hasData(uint64_t length, uint64_t from, uint64_t to) const
{
    if (!m_attached)
        return -1;
    // Equal offsets pass at once, whatever the length, where hasSpace answers -1.
    if (length == 0 || from == to)
        return 0;
    if (from > m_capacity || to > m_capacity)
        return -1;
    uint64_t distance = from - to + (to > from ? m_capacity : 0);
    return distance >= length ? 0 : -1;
}

void CCircularBuffer::resetOffsets()
{
    if (!m_attached)
        return;
    m_header->readOffset = 0;
    m_header->writeOffset = 0;
}
