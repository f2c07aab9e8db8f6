// The old secure-log record and payload files.
#include "oldlog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

// Keeps records in a ring of fixed slots and payloads in a chain of chunks linked by file
// position, each file led by a header block. In memory the fields are in host order and on disk
// they are big-endian, while digests cover the host form with the digest field zeroed. Writers
// therefore compute the digest, swap a copy and write it; readers read, swap and then verify. A
// handle carries its file's header, which functions change in memory and flush to disk. Opening a
// file checks no digest, so callers run the verify or repair functions themselves.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digests cover the little-endian form");

namespace {

const char CHUNK_MAGIC[8] = {'B', 'D', 'B', 'R', 'B', 'M', 'B', 'I'};
constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;

// The 32-bit fields at the given offsets of a 256-byte block, swapped between host and
// file order.
void swapFields(void *block, std::initializer_list<size_t> offsets)
{
    // memcpy moves each value, so an offset needs no alignment. Applying the same offsets twice
    // restores the block, which is why the same lists serve reading and writing. A field left out
    // of a list keeps its host order on disk.
    auto *bytes = static_cast<uint8_t *>(block);
    for (size_t offset : offsets) {
        uint32_t v;
        std::memcpy(&v, bytes + offset, 4);
        v = htonl(v);
        std::memcpy(bytes + offset, &v, 4);
    }
}

// The sizeof names the type because out is only a pointer here. SHA-1 fills 20 bytes; clearing the
// field first gives any bytes beyond them a fixed value, as checkDigest compares the whole field.
void sha1(const void *data, size_t n, OLDLOG_DIGEST out)
{
    std::memset(out, 0, sizeof(OLDLOG_DIGEST));
    unsigned int length = 0;
    EVP_Digest(data, n, out, &length, EVP_sha1(), nullptr);
}

// The digest of a block: its copy with the digest field zeroed.
template <typename T>
void blockDigest(const T &block, size_t digestOffset, OLDLOG_DIGEST out)
{
    // Working on a copy lets callers pass the block's own digest field as out, and lets
    // checkDigest compare with a stored digest that lies inside the block.
    T copy = block;
    std::memset(reinterpret_cast<uint8_t *>(&copy) + digestOffset, 0, sizeof(OLDLOG_DIGEST));
    sha1(&copy, sizeof copy, out);
}

// The block must already be in host order; a block still in file order would not match. Returns 0
// for a match and -1 otherwise, as the public verify functions do.
template <typename T>
int checkDigest(const T &block, const uint8_t *stored, size_t digestOffset)
{
    OLDLOG_DIGEST digest;
    blockDigest(block, digestOffset, digest);
    return std::memcmp(digest, stored, sizeof digest) == 0 ? 0 : -1;
}

// A short read, such as one past the end of the file, counts as failure. The position is passed
// with each call, so no shared file offset has to be kept.
bool readAt(int fd, void *buffer, size_t n, uint64_t position)
{
    return pread(fd, buffer, n, off_t(position)) == ssize_t(n);
}

bool writeAt(int fd, const void *buffer, size_t n, uint64_t position)
{
    return pwrite(fd, buffer, n, off_t(position)) == ssize_t(n);
}

// Block 0 is the header, so slots start one block in: with 256-byte blocks slot 0 is at 256 and
// slot 2 at 768.
uint64_t slotPosition(int i) { return uint64_t(i + 1) * RECORD_DB_BLOCK; }

// Positions use 32 bits, so the high halves are cleared whichever way the chunk is converted. The
// digest is computed with them at zero too, and would not match otherwise.
void chunkToFile(PAYLOAD_CHUNK_T *chunk)
{
    chunk->data_high = 0;
    chunk->next_high = 0;
    swapFields(chunk, {8, 12, 16, 52, 60, 100});
}

// The chain's walk goes on to next only when it lies above the current chunk and its
// header lies inside the file; anything else (a loop behind the head, a position past the
// end) ends the walk.
bool nextIsSound(const PAYLOAD_DB_T *db, uint64_t current, uint64_t next)
{
    // With 256-byte blocks and a 1024-byte file, a link from 256 to 768 passes because 768 + 256 =
    // 1024, while 769 fails. Since positions must rise, a walk that obeys this check has to end. A
    // failed size query gives 0 and ends it too.
    return next > current && next + RECORD_DB_BLOCK <= payload_db_size(db);
}

// The valid slot whose id is best by better (the first on ties), or -1.
template <typename Better>
int pickSlot(RECORD_DB_T *db, Better better)
{
    int best = -1;
    uint32_t bestId = 0;
    RECORD_DB_ENTRY_T entry;
    for (int i = 0; i < RECORD_DB_SLOTS; ++i) {
        // Slots that cannot be read or fail their digest are passed over, so a damaged id can
        // never win.
        if (record_db_read(db, &entry, i) != 0 || record_db_verify_entry(db, &entry) != 0)
            continue;
        if (best < 0 || better(entry.id, bestId)) {
            best = i;
            bestId = entry.id;
        }
    }
    return best;
}

}  // namespace

extern "C" {

// ---- Record file ----

RECORD_DB_T *record_db_open(const char *path)
{
    const int fd = open(path, O_RDWR);
    if (fd < 0)
        return nullptr;
    auto *db = static_cast<RECORD_DB_T *>(std::calloc(1, sizeof(RECORD_DB_T)));
    if (!db || !readAt(fd, &db->header, sizeof db->header, 0)) {
        std::free(db);
        close(fd);
        return nullptr;
    }
    db->fd = fd;
    swapFields(&db->header, {4, 8, 12, 16, 20});
    return db;
}

// O_EXCL makes an existing file an error, so old records are not overwritten. All slots are filled
// with valid empty entries, which lets record_db_verify pass on a new file.
RECORD_DB_T *record_db_create(const char *path)
{
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return nullptr;
    auto *db = static_cast<RECORD_DB_T *>(std::calloc(1, sizeof(RECORD_DB_T)));
    if (!db) {
        close(fd);
        return nullptr;
    }
    db->fd = fd;
    std::memcpy(db->header.magic, ".RDB", 4);
    db->header.version = RECORD_DB_VERSION;
    db->header.slot_size = RECORD_DB_BLOCK;
    bool ok = record_db_flush_header(db) == 0;
    for (int i = 0; ok && i < RECORD_DB_SLOTS; ++i)
        ok = record_db_fill_slot(db, i) == 0;
    if (!ok) {
        close(fd);
        std::free(db);
        return nullptr;
    }
    return db;
}

// Frees the handle even when the flush or the close fails; such failures appear on standard error
// only, and -1 is returned just for a null handle.
int record_db_close(RECORD_DB_T *db)
{
    if (!db)
        return -1;
    if (record_db_flush_header(db) != 0)
        std::fprintf(stderr, "%s(): Can't flush record header on disk.\n", "record_db_close");
    if (close(db->fd) != 0)
        std::fprintf(stderr, "%s(): Can't close the record database.\n", "record_db_close");
    std::free(db);
    return 0;
}

int record_db_flush_header(RECORD_DB_T *db)
{
    if (!db)
        return -1;
    // A fresh digest is stored over whatever the fields hold, so damage in a header read from disk
    // has to be detected before the first flush. The swap is done on a copy, leaving the handle in
    // host order.
    blockDigest(db->header, offsetof(RECORD_DB_HEADER_T, digest), db->header.digest);
    RECORD_DB_HEADER_T file = db->header;
    swapFields(&file, {4, 8, 12, 16, 20});
    return writeAt(db->fd, &file, sizeof file, 0) ? 0 : -1;
}

int record_db_read(RECORD_DB_T *db, RECORD_DB_ENTRY_T *entry, int i)
{
    if (!db || !entry || i < 0 || i >= RECORD_DB_SLOTS || !readAt(db->fd, entry, sizeof *entry, slotPosition(i)))
        return -1;
    // Empty slots are written by record_db_fill_slot without a swap, and their digest covers those
    // raw bytes. Swapping them or clearing payload_high would make the digest fail. An id of 0
    // reads the same in either byte order, so the test works before the swap.
    if (entry->id != 0) {
        swapFields(entry, {0, 4, 24, 28, 68});
        entry->payload_high = 0;
    }
    return 0;
}

void record_db_entry_digest(RECORD_DB_ENTRY_T *entry)
{
    blockDigest(*entry, offsetof(RECORD_DB_ENTRY_T, digest), entry->digest);
}

int record_db_append(RECORD_DB_T *db, RECORD_DB_ENTRY_T *entry)
{
    if (!db || !entry)
        return -1;
    // The modulo keeps the slot inside the ring even if next_slot holds a larger value. The ring
    // overwrites: after the last slot next_slot returns to 0 and wraps counts one more round.
    const int slot = int(db->header.next_slot % RECORD_DB_SLOTS);
    if (slot == RECORD_DB_SLOTS - 1) {
        db->header.next_slot = 0;
        ++db->header.wraps;
    } else {
        db->header.next_slot = uint32_t(slot + 1);
    }
    // Counting up before use gives the first record id 1, because 0 marks an empty slot. The
    // caller's entry receives the id and the digest, and stays in host order.
    entry->id = ++db->header.last_id;
    entry->payload_high = 0;
    record_db_entry_digest(entry);
    RECORD_DB_ENTRY_T file = *entry;
    swapFields(&file, {0, 4, 24, 28, 68});
    // The entry goes to disk before the header that counts it.
    if (!writeAt(db->fd, &file, sizeof file, slotPosition(slot)))
        return -1;
    return record_db_flush_header(db);
}

int record_db_verify_header(const RECORD_DB_T *db)
{
    return db ? checkDigest(db->header, db->header.digest, offsetof(RECORD_DB_HEADER_T, digest)) : -1;
}

int record_db_verify_entry(const RECORD_DB_T *, const RECORD_DB_ENTRY_T *entry)
{
    return entry ? checkDigest(*entry, entry->digest, offsetof(RECORD_DB_ENTRY_T, digest)) : -1;
}

// Checks the header as read into the handle, but reads the slots from disk. One bad slot fails the
// whole file; empty slots count as good because they carry a valid digest.
int record_db_verify(RECORD_DB_T *db)
{
    if (record_db_verify_header(db) != 0)
        return -1;
    RECORD_DB_ENTRY_T entry;
    for (int i = 0; i < RECORD_DB_SLOTS; ++i)
        if (record_db_read(db, &entry, i) != 0 || record_db_verify_entry(db, &entry) != 0)
            return -1;
    return 0;
}

// Empty slots have id 0, so one is returned only when no used slot is valid; -1 means that no slot
// is valid at all.
int record_db_newest(RECORD_DB_T *db)
{
    return db ? pickSlot(db, [](uint32_t id, uint32_t best) { return id > best; }) : -1;
}

// The used slot with the smallest id; empty slots take no part unless every valid slot is
// empty.
int record_db_oldest(RECORD_DB_T *db)
{
    // With ids 0, 7 and 5 the search starts at 0, moves to 7 because the best so far is empty,
    // then to 5 because it is smaller.
    return db ? pickSlot(db, [](uint32_t id, uint32_t best) { return id != 0 && (best == 0 || id < best); }) : -1;
}

int record_db_repair_header(RECORD_DB_T *db)
{
    if (!db)
        return -1;
    // A header whose digest matches is left alone, and nothing is written.
    if (record_db_verify_header(db) == 0)
        return 0;
    std::memcpy(db->header.magic, ".RDB", 4);
    db->header.version = RECORD_DB_VERSION;
    db->header.slot_size = RECORD_DB_BLOCK;
    // The position and the last id are rebuilt from the slots alone: the highest valid id was
    // written last, so the next record belongs in the slot after it.
    const int newest = record_db_newest(db);
    if (newest < 0) {
        db->header.last_id = 0;
        db->header.next_slot = 0;
    } else {
        RECORD_DB_ENTRY_T entry;
        record_db_read(db, &entry, newest);
        db->header.last_id = entry.id;
        if (newest + 1 >= RECORD_DB_SLOTS) {
            db->header.next_slot = 0;
            // The slots do not tell how often the ring went round, so the stored count is carried
            // on: 3 becomes 4, while anything above 65535 is taken as unusable and becomes 1.
            db->header.wraps = db->header.wraps > 65535 ? 1 : db->header.wraps + 1;
        } else {
            db->header.next_slot = uint32_t(newest + 1);
        }
    }
    return record_db_flush_header(db);
}

// Repairing a slot means emptying it: its damaged content is replaced by filler and the record is
// gone. Valid slots are not touched.
int record_db_repair_records(RECORD_DB_T *db)
{
    if (record_db_repair_header(db) != 0)
        return -1;
    RECORD_DB_ENTRY_T entry;
    for (int i = 0; i < RECORD_DB_SLOTS; ++i) {
        if (record_db_read(db, &entry, i) == 0 && record_db_verify_entry(db, &entry) == 0)
            continue;
        if (record_db_fill_slot(db, i) != 0) {
            std::fprintf(stderr, "%s(): Failed to repair record entry %d.\n", "record_db_repair_records", i);
            return -1;
        }
        std::fprintf(stderr, "%s(): Record %d repaired.\n", "record_db_repair_records", i);
    }
    return 0;
}

// Builds an empty slot: pseudo-random bytes, id 0 and a digest that matches. It is written without
// a swap, the form record_db_read expects when the id is 0.
int record_db_fill_slot(RECORD_DB_T *db, int i)
{
    if (!db || i < 0 || i >= RECORD_DB_SLOTS)
        return -1;
    RECORD_DB_ENTRY_T entry;
    auto *bytes = reinterpret_cast<uint8_t *>(&entry);
    std::srand(unsigned(std::time(nullptr)));
    for (size_t k = 0; k < sizeof entry; ++k)
        bytes[k] = uint8_t(std::rand() ^ std::rand());
    entry.id = 0;
    record_db_entry_digest(&entry);
    return writeAt(db->fd, &entry, sizeof entry, slotPosition(i)) ? 0 : -1;
}

uint32_t record_db_wraps(const RECORD_DB_T *db) { return db ? db->header.wraps : 0; }

uint32_t record_db_slot_after_next(const RECORD_DB_T *db)
{
    if (!db)
        return 0;
    const uint32_t next = db->header.next_slot + 1;
    // The position after next_slot, going round the ring: when next_slot is the last slot, the
    // result is 0.
    return next >= RECORD_DB_SLOTS ? 0 : next;
}

// ---- Payload file ----

PAYLOAD_DB_T *payload_db_open(const char *path)
{
    const int fd = open(path, O_RDWR);
    if (fd < 0)
        return nullptr;
    auto *db = static_cast<PAYLOAD_DB_T *>(std::calloc(1, sizeof(PAYLOAD_DB_T)));
    if (!db || !readAt(fd, &db->header, sizeof db->header, 0)) {
        std::free(db);
        close(fd);
        return nullptr;
    }
    db->fd = fd;
    swapFields(&db->header, {4, 8, 12});
    // The high half is not among the swapped fields; clearing it here matches
    // payload_db_flush_header, which clears it before computing the digest.
    db->header.first_high = 0;
    return db;
}

PAYLOAD_DB_T *payload_db_create(const char *path)
{
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return nullptr;
    auto *db = static_cast<PAYLOAD_DB_T *>(std::calloc(1, sizeof(PAYLOAD_DB_T)));
    if (!db) {
        close(fd);
        return nullptr;
    }
    db->fd = fd;
    std::memcpy(db->header.magic, ".PDB", 4);
    db->header.version = PAYLOAD_DB_VERSION;
    if (payload_db_flush_header(db) != 0) {
        close(fd);
        std::free(db);
        return nullptr;
    }
    return db;
}

int payload_db_close(PAYLOAD_DB_T *db)
{
    if (!db)
        return -1;
    if (payload_db_flush_header(db) != 0)
        std::fprintf(stderr, "%s(): Can't flush payload header on disk.\n", "payload_db_close");
    if (close(db->fd) != 0)
        std::fprintf(stderr, "%s(): Can't close the payload database.\n", "payload_db_close");
    std::free(db);
    return 0;
}

int payload_db_flush_header(PAYLOAD_DB_T *db)
{
    if (!db)
        return -1;
    db->header.first_high = 0;
    blockDigest(db->header, offsetof(PAYLOAD_DB_HEADER_T, digest), db->header.digest);
    PAYLOAD_DB_HEADER_T file = db->header;
    swapFields(&file, {4, 8, 12});
    return writeAt(db->fd, &file, sizeof file, 0) ? 0 : -1;
}

int payload_db_verify_header(const PAYLOAD_DB_T *db)
{
    return db ? checkDigest(db->header, db->header.digest, offsetof(PAYLOAD_DB_HEADER_T, digest)) : -1;
}

// Checks only that a whole header could be read. The digest is left to payload_chunk_verify, which
// callers use before relying on the fields.
int payload_db_read_chunk_header(PAYLOAD_DB_T *db, PAYLOAD_CHUNK_T *chunk, uint64_t position)
{
    if (!db || !chunk || !readAt(db->fd, chunk, sizeof *chunk, position))
        return -1;
    chunkToFile(chunk);  // the swap is its own inverse
    return 0;
}

int payload_chunk_verify(const PAYLOAD_CHUNK_T *chunk)
{
    return chunk ? checkDigest(*chunk, chunk->digest, offsetof(PAYLOAD_CHUNK_T, digest)) : -1;
}

// The buffer must hold chunk->length bytes, a number taken from the chunk header, so that header
// should be verified first. The bytes read are not compared with data_digest here.
int payload_db_read_chunk_data(PAYLOAD_DB_T *db, const PAYLOAD_CHUNK_T *chunk, void *buffer)
{
    if (!db || !chunk || !buffer || chunk->length == 0)
        return -1;
    return readAt(db->fd, buffer, chunk->length, chunk->data) ? 0 : -1;
}

uint64_t payload_db_size(const PAYLOAD_DB_T *db)
{
    struct stat st;
    return db && fstat(db->fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Follows the chain and checks chunk headers only; the file header and the payload bytes are not
// hashed. A chain ends well at 0, at all ones or on a link back to the first chunk, and an empty
// chain passes. Any other link that does not lead upward and inside the file fails.
int payload_db_verify(PAYLOAD_DB_T *db)
{
    if (!db)
        return -1;
    const uint64_t first = db->header.first;
    uint64_t position = first;
    PAYLOAD_CHUNK_T chunk;
    while (position != 0 && position != ALL_ONES) {
        if (payload_db_read_chunk_header(db, &chunk, position) != 0 || payload_chunk_verify(&chunk) != 0)
            return -1;
        const uint64_t next = chunk.next;
        if (next == 0 || next == ALL_ONES || next == first)
            return 0;
        if (!nextIsSound(db, position, next))
            return -1;
        position = next;
    }
    return 0;
}

int payload_db_write_chunk_header(PAYLOAD_DB_T *db, PAYLOAD_CHUNK_T *chunk)
{
    // The header's place is derived from data, one block before it: data at 512 puts the header at
    // 256. A smaller data value would make the subtraction wrap.
    if (!db || !chunk || chunk->data < RECORD_DB_BLOCK)
        return -1;
    chunk->data_high = 0;
    chunk->next_high = 0;
    blockDigest(*chunk, offsetof(PAYLOAD_CHUNK_T, digest), chunk->digest);
    PAYLOAD_CHUNK_T file = *chunk;
    chunkToFile(&file);
    return writeAt(db->fd, &file, sizeof file, uint64_t(chunk->data) - RECORD_DB_BLOCK) ? 0 : -1;
}

// Only the id changes. The length, slack and next stay, so the chain remains whole and
// payload_db_put can later work out the room in this chunk. A damaged header is refused, since
// rewriting it would give it a matching digest.
int payload_db_free_chunk(PAYLOAD_DB_T *db, uint64_t position)
{
    PAYLOAD_CHUNK_T chunk;
    if (payload_db_read_chunk_header(db, &chunk, position) != 0 || payload_chunk_verify(&chunk) != 0)
        return -1;
    chunk.id = 0;
    return payload_db_write_chunk_header(db, &chunk);
}

int payload_db_write_chunk(PAYLOAD_DB_T *db, PAYLOAD_CHUNK_T *chunk, const void *data)
{
    // The payload and its header reach the disk before any link points at them, so the chain does
    // not lead to a chunk that is only partly written.
    if (!db || !chunk || !data || !writeAt(db->fd, data, chunk->length, chunk->data) ||
        payload_db_write_chunk_header(db, chunk) != 0)
        return -1;
    const uint32_t own = chunk->data - RECORD_DB_BLOCK;
    const uint32_t head = db->header.first;
    auto becomeHead = [&] {
        db->header.first = own;
        return payload_db_flush_header(db);
    };
    if (head == 0)
        return becomeHead();
    uint64_t position = head;
    bool passed = false;
    PAYLOAD_CHUNK_T tail;
    for (;;) {
        if (payload_db_read_chunk_header(db, &tail, position) != 0)
            return becomeHead();
        // A head that fails its digest or links to itself cannot serve as a start, so the new
        // chunk takes its place. Further along, either finding just ends the search for the tail.
        if (payload_chunk_verify(&tail) != 0 || tail.next == head) {
            if (!passed)
                return becomeHead();
            break;
        }
        passed = true;
        if (tail.next == 0 || !nextIsSound(db, position, tail.next))
            break;
        position = tail.next;
    }
    // A chunk that already has a next is in the chain, as happens with a reused one. A tail at or
    // above this chunk, which includes the reused tail itself, must not link to it, because links
    // may only lead upward.
    if (chunk->next != 0 || tail.data >= chunk->data)
        return 0;
    tail.next = own;
    return payload_db_write_chunk_header(db, &tail);
}

// Stores a payload in the first free chunk with enough room, or else at the end of the file. The
// returned header comes from calloc and is the caller's to free; null means failure, a null
// argument or zero length.
PAYLOAD_CHUNK_T *payload_db_put(PAYLOAD_DB_T *db, uint32_t kind, const void *data, uint32_t length)
{
    if (!db || !data || length == 0)
        return nullptr;
    auto *chunk = static_cast<PAYLOAD_CHUNK_T *>(std::calloc(1, sizeof(PAYLOAD_CHUNK_T)));
    if (!chunk)
        return nullptr;
    uint32_t oldLength = 0;
    bool reused = false;
    if (db->header.first == 0) {
        // In an empty chain block 0 holds the file header and block 1 the chunk header, so data
        // starts at block 2.
        chunk->data = 2 * RECORD_DB_BLOCK;
    } else {
        const uint64_t first = db->header.first;
        uint64_t position = first;
        PAYLOAD_CHUNK_T candidate;
        while (payload_db_read_chunk_header(db, &candidate, position) == 0) {
            // Only free chunks need a valid digest here, since their length and slack decide
            // whether they are reused; a bad one ends the search, and the payload is appended. For
            // a used chunk only the link matters.
            const bool sound = payload_chunk_verify(&candidate) == 0;
            if (candidate.id == 0) {
                if (!sound)
                    break;
                if (uint64_t(candidate.length) + candidate.slack >= length) {
                    *chunk = candidate;
                    oldLength = candidate.length;
                    reused = true;
                    break;
                }
            }
            if (candidate.next == 0 || candidate.next == first || !nextIsSound(db, position, candidate.next))
                break;
            position = candidate.next;
        }
        if (!reused) {
            const uint64_t end = payload_db_size(db);
            // Positions are 32-bit and all ones marks the end of a chain, so the data must start
            // below that value. An end of 0 also covers a failed size query.
            if (end == 0 || end + RECORD_DB_BLOCK >= ALL_ONES) {
                std::free(chunk);
                return nullptr;
            }
            chunk->data = uint32_t(end + RECORD_DB_BLOCK);
        }
    }
    std::memcpy(chunk->magic, CHUNK_MAGIC, sizeof CHUNK_MAGIC);
    sha1(data, length, chunk->data_digest);
    // The room in a chunk stays constant across reuse: length 100 with slack 28 taken over by 60
    // bytes leaves slack 28 + 100 - 60 = 68, and 60 + 68 is again 128.
    chunk->slack = reused ? chunk->slack + oldLength - length : 0;
    chunk->id = ++db->header.counter;
    chunk->length = length;
    chunk->kind = kind;
    // The final flush stores the raised counter; payload_db_write_chunk flushes the header only
    // when the chunk becomes the head.
    if (chunk->data == ALL_ONES || payload_db_write_chunk(db, chunk, data) != 0 || payload_db_flush_header(db) != 0) {
        std::free(chunk);
        return nullptr;
    }
    return chunk;
}

}  // extern "C"
