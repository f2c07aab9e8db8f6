// Feeds: one process writes a transport stream into a fixed-size circular data file while
// other processes follow it, meeting in a 56-byte meta record mapped from
// "/tmp/feeds/<id>/meta_data". The layout and the semaphore protocol are shared with the
// writers of input feeds, programs outside the system. Each participant is a process of its
// own; an object is used from one thread.
#ifndef FEED_FEED_H
#define FEED_FEED_H

#include "feed/feed_semaphore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace feed {

enum e_Marker { e_Reader = 0, e_Writer = 1 };

// Values of feedStatus; the writers define the others, the player takes 1 as "data".
enum e_Status { e_Created = 0, e_Running = 1 };

// Reserves the data file's space on XFS; tests replace the two steps.
struct SpaceReservation {
    // fstatfs's file system magic of fd, or -1 when fstatfs fails.
    long (*fileSystemType)(int fd);
    // XFS_IOC_RESVSP64 of capacity bytes from 0; the ioctl's result.
    int (*reserve)(int fd, uint64_t capacity);
};
constexpr long XFS_MAGIC = 0x58465342;
// The calls in use (the system's by default); returns the previous ones.
SpaceReservation setSpaceReservation(const SpaceReservation &calls);
SpaceReservation systemSpaceReservation();

}  // namespace feed

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the meta record is mapped as it lies: little-endian");

struct FeedMetaRecord {
    FeedSemaphore mutex;        // guards writePosition and writeLap; initial value 1
    FeedSemaphore readerCount;  // one count per attached reader
    uint64_t writePosition;     // where the writer writes next
    uint32_t writeLap;          // wraps of the writer to offset 0
    int32_t feedStatus;         // feed::e_Status
    uint64_t dataCapacity;      // size of the data file
};
static_assert(sizeof(FeedMetaRecord) == 56, "the feed meta record is 56 bytes");
static_assert(offsetof(FeedMetaRecord, readerCount) == 16, "feed meta record layout");
static_assert(offsetof(FeedMetaRecord, writePosition) == 32, "feed meta record layout");
static_assert(offsetof(FeedMetaRecord, writeLap) == 40, "feed meta record layout");
static_assert(offsetof(FeedMetaRecord, feedStatus) == 44, "feed meta record layout");
static_assert(offsetof(FeedMetaRecord, dataCapacity) == 48, "feed meta record layout");

// Scoped lock on one semaphore of the record: waits when built, posts when destroyed. The
// wait is bounded: a record whose lock nobody will post (left half-made by a writer killed
// while making it, or held by a participant that died) makes the wait fail after
// LOCK_WAIT_MS, logged once. What follows depends on who waits:
// - The writer owns the record: it takes the lock over, as the token of a holder that
//   died, and posts it at the end, so that the lock is whole again. A holder that was only
//   slow posts later and leaves one token too many; the writer takes any such surplus
//   whenever it holds the lock (while it holds it the count is 0 unless a token is extra).
// - A reader goes on without the lock and remembers that it is stuck (in stuck): until a
//   later lock finds a token free, it only tries the lock, so that a lock nobody gives
//   back costs it one wait, not one per call. Readers only copy the writer's fields, which
//   they also read without the lock.
class SemLock {
public:
    static constexpr long LOCK_WAIT_MS = 1000;
    SemLock(FeedSemaphore *sem, feed::e_Marker role, bool &stuck);
    ~SemLock();
    SemLock(const SemLock &) = delete;
    SemLock &operator=(const SemLock &) = delete;
    bool held() const { return m_held; }

private:
    FeedSemaphore *m_sem;
    bool m_held = false;
};

class FeedMetaData {
public:
    static constexpr uint64_t UNMAPPED = ~uint64_t(0);

    FeedMetaData() = default;
    FeedMetaData(const FeedMetaData &) = delete;
    FeedMetaData &operator=(const FeedMetaData &) = delete;
    // A reader takes its count back (without waiting); the record is unmapped.
    virtual ~FeedMetaData();

    // Opens and maps "/tmp/feeds/<id>/meta_data" (the directory must exist); a writer
    // resets the whole record. Only a file that no one but this process's user or root can
    // change is mapped: a reader refuses any other (EPERM, a link, a FIFO), a writer makes
    // the file anew in its place. Called once per object. 0 or negative.
    int initMeta(const std::string &id, bool asWriter);
    bool initialized() const { return m_meta_fd >= 0; }

    const std::string &id() const { return m_id; }
    FeedMetaRecord *record() const { return m_record; }
    FeedSemaphore *readerCountSemaphore() const { return m_record ? &m_record->readerCount : nullptr; }

    // The record's fields, all ones (0 for the status) when unmapped.
    uint64_t writePosition() const;
    uint64_t dataCapacity() const;
    uint32_t writeLap() const;
    int feedStatus() const;
    // Store without the mutex; nothing when unmapped.
    void setWritePosition(uint64_t value);
    void setDataCapacity(uint64_t value);
    void setWriteLap(uint32_t value);
    // Stores the status and writes it to the status file; saveFeedStatus's result (1 for
    // a reader, which has no status file).
    int setFeedStatus(int value);
    // Replaces path whole with value as decimal text (no line end), a file of this
    // process's own of mode 0644: 0, or 1 when it cannot be written.
    static int saveFeedStatus(const std::string &path, int value);

protected:
    int m_meta_fd = -1;                 // the meta file, -1 when closed
    FeedMetaRecord *m_record = nullptr; // the mapped record
    std::string m_id;                   // the feed id
    std::string m_status_path;          // the writer's status file
    int m_is_writer = -1;               // -1 not initialised, 0 reader, 1 writer
    bool m_lock_stuck = false;          // a reader's last wait on the mutex timed out
};

class FeedFileRoot : public FeedMetaData {
public:
    ~FeedFileRoot() override;
    virtual bool atEnd() const = 0;

protected:
    // Opens the data file and the meta record; see FeedFile::open.
    int openFile(const std::string &path, bool asWriter, uint64_t capacity);
    // Moves the file offset; the lseek64 result.
    off64_t seekFile(uint64_t position);

    int m_fd = 0;  // the data file, 0 while not open
};

template <feed::e_Marker>
class FeedFile;

// A reader: starts at the writer's position and follows it lap after lap.
template <>
class FeedFile<feed::e_Reader> : public FeedFileRoot {
public:
    // Opens path and the meta record of the feed named by its last component. 0 or negative.
    int open(const std::string &path, bool asWriter, uint64_t capacity)
    {
        return openFile(path, asWriter, capacity);
    }
    // Opens as reader at the writer's current position and lap.
    int openReader(const std::string &path);
    // Moves to position; a position beyond the writer's belongs to the previous lap.
    off64_t seek(uint64_t position);
    // Up to size bytes of the current lap: the count, 0 at the end of the data file or while
    // the writer stands between a new lap and its position, or -1 when the writer has
    // lapped this reader or the read fails. Reads the record without the mutex.
    ssize_t read(void *buffer, unsigned size);
    // Bytes that can be read, or -1 when the writer has lapped this reader.
    int64_t available();
    uint64_t position() const { return m_position; }
    uint32_t lap() const { return m_lap; }
    bool atEnd() const override;

protected:
    static constexpr int SNAPSHOT_ATTEMPTS = 4;

    // The writer's position and lap without the mutex, consistent (the lap read before and
    // after the position agree); false when the lap moved on every attempt.
    bool writerState(uint64_t &position, uint32_t &lap) const;
    // True when the writer's record (w, l, capacity c) offers nothing to read yet: a new lap
    // with the position still at the end, or this reader at the end of its lap while the
    // writer shows no other lap.
    bool writerUnsettled(uint64_t w, uint32_t l, uint64_t c) const;
    // At the end of the data file: moves to 0 in the writer's lap when the record shows
    // another lap whose position has left the end; false when it stays.
    bool enterWriterLap();

    uint64_t m_position = 0;
    uint32_t m_lap = 0xFFFFFFFF;
};

// The writer: owns the data file and the meta record.
template <>
class FeedFile<feed::e_Writer> : public FeedFileRoot {
public:
    int open(const std::string &path, bool asWriter, uint64_t capacity)
    {
        return openFile(path, asWriter, capacity);
    }
    int openWriter(const std::string &path, uint64_t capacity) { return openFile(path, true, capacity); }
    // Writes up to the end of the data file; the count, or negative when the write fails.
    // A writer wraps by writing until write returns less than asked, then seek(0).
    ssize_t write(const void *data, size_t size);
    // Moves the write position (a seek to 0 at the end starts a new lap); the low 32 bits
    // of the lseek64 result.
    int seek(uint64_t position);
    bool atEnd() const override;
};

template <typename File>
class NoTimeTracker {};

// A reader that follows the feed across the wrap and recovers from overruns.
template <template <feed::e_Marker> class File, template <typename> class Tracker>
class CircularFeedReader : public File<feed::e_Reader>, public Tracker<File<feed::e_Reader>> {
public:
    // Up to len bytes, crossing the end of the data file; never negative.
    ssize_t read(void *buffer, unsigned len);
    // After an overrun or a failed read: the writer's current position and lap (at the end
    // of the data file: the end of the lap before, from which the writer's lap is entered).
    void reposition();
};

extern template class CircularFeedReader<FeedFile, NoTimeTracker>;
using FileFeedReader = CircularFeedReader<FeedFile, NoTimeTracker>;

// A reader looping over an ordinary file (a test pattern).
template <feed::e_Marker>
class FeedPattern;

template <>
class FeedPattern<feed::e_Reader> {
public:
    FeedPattern() = default;
    FeedPattern(const FeedPattern &) = delete;
    FeedPattern &operator=(const FeedPattern &) = delete;
    virtual ~FeedPattern();

    int open(const std::string &path);
    ssize_t read(void *buffer, unsigned size);
    // -1 without change beyond the file's size.
    off64_t seek(uint64_t position);
    bool atEnd() const { return m_position == m_size; }
    uint64_t position() const { return m_position; }
    uint32_t lap() const { return 0; }
    // Up to len bytes, starting again at 0 at the end of the file; never negative.
    ssize_t loopRead(void *buffer, unsigned len);
    // Back to the start of the file.
    void reposition();

private:
    int m_fd = -1;
    uint64_t m_position = 0;
    uint64_t m_size = 0;
};

#endif
