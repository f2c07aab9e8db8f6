// Feed meta record, data files, readers, the writer and the looping pattern reader.
#include "feed/feed.h"

#include "contract.h"
#include "dcinema-toolkit/safe_file.h"

#include "feedrunner_paths.h"
#include "utils/console_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

enum { LOG_ERROR = 0, LOG_INFO = 2 };

// The XFS space reservation request: a zeroed xfs_flock64 with start, whence and length.
struct XfsFlock64 {
    int16_t l_type;
    int16_t l_whence;
    int64_t l_start;
    int64_t l_len;
    int32_t l_sysid;
    uint32_t l_pid;
    int32_t l_pad[4];
};
const unsigned long XFS_IOC_RESVSP64 = _IOW('X', 42, XfsFlock64);
#if defined(__x86_64__)
static_assert(sizeof(XfsFlock64) == 48 && _IOW('X', 42, XfsFlock64) == 0x4030582A, "x86_64 request");
#elif defined(__i386__)
static_assert(sizeof(XfsFlock64) == 44 && _IOW('X', 42, XfsFlock64) == 0x402C582A, "i386 request");
#endif

long systemFileSystemType(int fd)
{
    struct statfs64 fs;
    if (fstatfs64(fd, &fs) != 0)
        return -1;
    return long(fs.f_type);
}

int systemReserve(int fd, uint64_t capacity)
{
    XfsFlock64 request{};
    request.l_start = 0;
    request.l_whence = 0;
    request.l_len = int64_t(capacity);
    return ioctl(fd, XFS_IOC_RESVSP64, &request);
}

feed::SpaceReservation g_reservation = {systemFileSystemType, systemReserve};

// 0 when the space of the data file is reserved, else non-zero.
int reserveFileSpace(int fd, uint64_t capacity)
{
    long type = g_reservation.fileSystemType(fd);
    if (type != feed::XFS_MAGIC)
        return 1;
    return g_reservation.reserve(fd, capacity);
}

// Whether the meta file opened as fd is one that nobody but this process's user (or root)
// can change or shrink: a regular file of one name, owned by the effective user or root,
// that neither its group nor others may write. A file another user could truncate would
// kill every process that maps it with SIGBUS at its next access.
bool recordFileTrusted(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the directory opened as fd keeps what this process puts in it: owned by the
// effective user or root, and neither its group nor others may write it. Into a directory
// another user owns or may write, that user can move a record of root's from another feed.
bool recordDirectoryTrusted(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the meta file name in the feed's directory for mapping. /tmp/feeds may be written
// by others: nothing is opened through a link or as anything but a regular file, and no
// file someone else could change is mapped. A reader refuses such a file (EPERM). A writer
// keeps a trusted file in a trusted directory, so that the readers still attached to it
// follow its new start; whatever else stands at the name, and any file in a directory
// that others may fill, is removed and the file made anew as this process's own (mode 0644).
int openRecordFile(int directory, const char *name, bool asWriter)
{
    const bool keep = !asWriter || recordDirectoryTrusted(directory);
    int fd = keep ? safe_file_open_at(directory, name, O_RDWR, 0) : -1;
    if (fd >= 0 && recordFileTrusted(fd))
        return fd;
    if (fd >= 0)
        close(fd);
    if (!asWriter) {
        if (fd >= 0)
            errno = EPERM;
        return -1;
    }
    return safe_file_create_at(directory, name, O_RDWR, 0644);
}

// Opens the feed's directory, following no link at any of its components: a link another
// user made at /tmp/feeds leads nowhere.
int openRecordDirectory(const std::string &directory)
{
    return safe_file_open_directory(directory.c_str(), 0, 0);
}

std::string metaDirectory(const std::string &id)
{
    return std::string(feedrunner::FEED_META_DIR) + id + "/";
}

uint64_t loadWord(const uint64_t *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

uint32_t loadWord(const uint32_t *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

}  // namespace

namespace feed {

SpaceReservation setSpaceReservation(const SpaceReservation &calls)
{
    SpaceReservation previous = g_reservation;
    g_reservation = calls;
    return previous;
}

SpaceReservation systemSpaceReservation()
{
    return {systemFileSystemType, systemReserve};
}

}  // namespace feed

SemLock::SemLock(FeedSemaphore *sem, feed::e_Marker role, bool &stuck) : m_sem(sem)
{
    if (role == feed::e_Reader && stuck) {
        m_held = feed::semTryWait(m_sem) == 0;
        stuck = !m_held;
        return;
    }
    m_held = feed::semTimedWait(m_sem, LOCK_WAIT_MS) == 0;
    if (!m_held) {
        const bool timedOut = errno == ETIMEDOUT;
        console_log_print(nullptr, LOG_ERROR, "Error: Sem_wait call failed\n");
        if (role == feed::e_Reader) {
            stuck = timedOut;
            return;
        }
        m_held = timedOut;  // the writer takes the dead holder's token over
    }
    if (role == feed::e_Writer) {
        while (feed::semTryWait(m_sem) == 0) {
            // a token given back after the writer took it over: dropped
        }
    }
}

SemLock::~SemLock()
{
    if (m_held && feed::semPost(m_sem) != 0)
        console_log_print(nullptr, LOG_ERROR, "Error: Sem_post call failed\n");
}

// ---- FeedMetaData ----

FeedMetaData::~FeedMetaData()
{
    if (m_record) {
        // Never wait here: a writer that initialised the record again has reset the count.
        if (m_is_writer == 0)
            feed::semTryWait(&m_record->readerCount);
        munmap(m_record, sizeof(FeedMetaRecord));
    }
    if (m_meta_fd >= 0)
        close(m_meta_fd);
}

int FeedMetaData::initMeta(const std::string &id, bool asWriter)
{
    FEED_CONTRACT(m_is_writer == -1, "Meta Initialisation must be called only once");
    m_id = id;
    const std::string path = metaDirectory(id) + feedrunner::FEED_META_NAME;
    int fd = -1;
    const int directory = openRecordDirectory(metaDirectory(id));
    if (directory >= 0) {
        fd = openRecordFile(directory, feedrunner::FEED_META_NAME, asWriter);
        const int error = errno;
        close(directory);
        errno = error;
    }
    if (fd < 0) {
        console_log_print(nullptr, LOG_ERROR, "Could not initialize meta: %s, error:%s \n",
                          path.c_str(), strerror(errno));
        return fd;
    }
    // Readers of a record kept from a writer before may be waiting on its semaphores: their
    // count of waiters is kept across the reset, so that they are woken.
    FeedMetaRecord before{};
    if (asWriter) {
        if (pread(fd, &before, sizeof before, 0) != ssize_t(sizeof before))
            before = FeedMetaRecord{};
        uint8_t zeros[sizeof(FeedMetaRecord)] = {};
        if (pwrite(fd, zeros, sizeof zeros, 0) != ssize_t(sizeof zeros)) {
            close(fd);
            return -1;
        }
    }
    void *map = mmap(nullptr, sizeof(FeedMetaRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return -1;
    }
    // A reader's file must hold the whole record, else touching it would fault.
    struct stat st;
    if (fstat(fd, &st) != 0 || uint64_t(st.st_size) < sizeof(FeedMetaRecord)) {
        munmap(map, sizeof(FeedMetaRecord));
        close(fd);
        return -1;
    }
    m_meta_fd = fd;
    m_record = static_cast<FeedMetaRecord *>(map);
    if (asWriter) {
        memset(m_record, 0, sizeof(FeedMetaRecord));
        feed::semReset(&m_record->mutex, 1, before.mutex.nwaiters);
        feed::semReset(&m_record->readerCount, 0, before.readerCount.nwaiters);
        m_status_path = metaDirectory(id) + feedrunner::FEED_STATUS_NAME;
        saveFeedStatus(m_status_path, m_record->feedStatus);
        m_is_writer = 1;
        return 0;
    }
    feed::semPost(&m_record->readerCount);
    m_is_writer = 0;
    return 0;
}

uint64_t FeedMetaData::writePosition() const
{
    return m_record ? loadWord(&m_record->writePosition) : UNMAPPED;
}

uint64_t FeedMetaData::dataCapacity() const
{
    return m_record ? loadWord(&m_record->dataCapacity) : UNMAPPED;
}

uint32_t FeedMetaData::writeLap() const
{
    return m_record ? loadWord(&m_record->writeLap) : 0xFFFFFFFFu;
}

int FeedMetaData::feedStatus() const
{
    return m_record ? int(loadWord(reinterpret_cast<const uint32_t *>(&m_record->feedStatus))) : 0;
}

void FeedMetaData::setWritePosition(uint64_t value)
{
    if (m_record)
        __atomic_store_n(&m_record->writePosition, value, __ATOMIC_RELEASE);
}

void FeedMetaData::setDataCapacity(uint64_t value)
{
    if (m_record)
        __atomic_store_n(&m_record->dataCapacity, value, __ATOMIC_RELEASE);
}

void FeedMetaData::setWriteLap(uint32_t value)
{
    if (m_record)
        __atomic_store_n(&m_record->writeLap, value, __ATOMIC_RELEASE);
}

int FeedMetaData::setFeedStatus(int value)
{
    if (m_record)
        __atomic_store_n(&m_record->feedStatus, int32_t(value), __ATOMIC_RELEASE);
    return saveFeedStatus(m_status_path, value);
}

int FeedMetaData::saveFeedStatus(const std::string &path, int value)
{
    if (path.empty())
        return 1;
    // Replaced whole by a file of this process's own, never written in place: another
    // user's file planted at the name keeps nothing of the status, and a reader sees the
    // old number or the new one.
    const size_t slash = path.rfind('/');
    const int directory = openRecordDirectory(slash == std::string::npos ? "." : path.substr(0, slash + 1));
    if (directory < 0)
        return 1;
    const std::string text = std::to_string(value);
    const int rc = safe_file_replace_at(directory, path.c_str() + (slash == std::string::npos ? 0 : slash + 1), 0644,
                                        text.data(), text.size());
    close(directory);
    return rc == 0 ? 0 : 1;
}

// ---- FeedFileRoot ----

FeedFileRoot::~FeedFileRoot()
{
    if (m_fd > 0)
        close(m_fd);
}

int FeedFileRoot::openFile(const std::string &path, bool asWriter, uint64_t capacity)
{
    if (m_fd != 0)
        return -1;
    int fd = ::open(path.c_str(),
                    asWriter ? O_RDWR | O_CREAT | O_LARGEFILE | O_CLOEXEC : O_RDONLY | O_LARGEFILE | O_CLOEXEC,
                    0644);
    if (fd < 0)
        return fd;
    if (fd == 0) {  // 0 means "not open" here: keep the file above it
        int above = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (above < 0)
            return -1;
        fd = above;
    }
    m_fd = fd;
    if (asWriter && reserveFileSpace(m_fd, capacity) != 0)
        console_log_print(nullptr, LOG_ERROR, "Cannot reserve file %s to size %d\n", path.c_str(),
                          int(capacity));
    size_t slash = path.rfind('/');
    int rc = initMeta(slash == std::string::npos ? path : path.substr(slash + 1), asWriter);
    if (asWriter && m_record)
        setDataCapacity(capacity);
    return rc;
}

off64_t FeedFileRoot::seekFile(uint64_t position)
{
    if (m_fd <= 0) {  // never the process's standard input
        errno = EBADF;
        return -1;
    }
    return lseek64(m_fd, off64_t(position), SEEK_SET);
}

// ---- Reader ----

int FeedFile<feed::e_Reader>::openReader(const std::string &path)
{
    int rc = open(path, false, 0);
    if (rc < 0)
        return rc;
    if (!m_record) {
        m_lap = 0xFFFFFFFF;
        seek(UNMAPPED);
        return rc;
    }
    SemLock lock(&m_record->mutex, feed::e_Reader, m_lock_stuck);
    if (!lock.held())
        return -1;  // a lock nobody posts: the record is not one a writer made whole
    m_lap = writeLap();
    seek(writePosition());
    return rc;
}

off64_t FeedFile<feed::e_Reader>::seek(uint64_t position)
{
    m_position = position;
    if (m_record) {
        uint64_t w = writePosition();
        uint32_t l = writeLap();
        m_lap = position > w ? l - 1 : l;
    } else {
        m_lap = 0xFFFFFFFF;
    }
    return seekFile(position);
}

bool FeedFile<feed::e_Reader>::writerState(uint64_t &position, uint32_t &lap) const
{
    if (!m_record) {
        position = UNMAPPED;
        lap = 0xFFFFFFFF;
        return true;
    }
    // Lap, position, lap again: a position read while the lap stayed belongs to that lap
    // (or is the end of the lap before, when the writer is between its two stores).
    for (int attempt = 0; attempt < SNAPSHOT_ATTEMPTS; ++attempt) {
        const uint32_t before = writeLap();
        const uint64_t w = writePosition();
        if (writeLap() == before) {
            position = w;
            lap = before;
            return true;
        }
    }
    return false;
}

bool FeedFile<feed::e_Reader>::writerUnsettled(uint64_t w, uint32_t l, uint64_t c) const
{
    // Another lap with the position still at the end: the writer has announced its new lap
    // and not yet moved its position to 0 (or has filled that lap as well); which of the
    // two is not known, so nothing of that lap can be read yet.
    if (w == c && l != m_lap)
        return true;
    // At the end of its own lap the reader waits for a new lap; a position that left the
    // end while the lap stayed comes from a writer that stores its position first.
    return m_position == c && l == m_lap;
}

ssize_t FeedFile<feed::e_Reader>::read(void *buffer, unsigned size)
{
    uint64_t w = 0;
    uint32_t l = 0;
    if (!writerState(w, l))
        return 0;  // the writer is crossing laps: no data yet
    const uint64_t c = dataCapacity();
    const uint64_t r = m_position;
    if (r == c || writerUnsettled(w, l, c))
        return 0;
    uint64_t n;
    if (r > w) {
        if (m_lap + 1 != l)
            return -1;
        n = c - r;
    } else {
        if (m_lap < l)
            return -1;
        n = w - r;
    }
    if (n > size)
        n = size;
    if (m_fd <= 0)
        return -1;
    ssize_t got = ::read(m_fd, buffer, size_t(n));
    if (got < 0)
        return -1;
    m_position += uint64_t(got);
    return got;
}

int64_t FeedFile<feed::e_Reader>::available()
{
    uint64_t w = UNMAPPED;
    uint32_t l = 0xFFFFFFFF;
    if (m_record) {
        SemLock lock(&m_record->mutex, feed::e_Reader, m_lock_stuck);
        w = writePosition();
        l = writeLap();
    }
    const uint64_t r = m_position, c = dataCapacity();
    if (m_record && writerUnsettled(w, l, c))
        return 0;
    if (r > w)
        return m_lap + 1 == l ? int64_t(c - r + w) : -1;
    return m_lap < l ? -1 : int64_t(w - r);
}

bool FeedFile<feed::e_Reader>::enterWriterLap()
{
    uint64_t w = 0;
    uint32_t l = 0;
    if (!m_record || !writerState(w, l) || l == m_lap || w == dataCapacity())
        return false;
    m_position = 0;
    m_lap = l;
    if (seekFile(0) < 0)
        console_log_print(nullptr, LOG_ERROR, "Seek failed: %s\n", strerror(errno));
    return true;
}

bool FeedFile<feed::e_Reader>::atEnd() const
{
    return m_position == dataCapacity();
}

// ---- Writer ----

ssize_t FeedFile<feed::e_Writer>::write(const void *data, size_t size)
{
    uint64_t room = m_record ? dataCapacity() - writePosition() : 0;
    size_t n = size < room ? size : size_t(room);
    if (m_fd <= 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t written = ::write(m_fd, data, n);
    if (written < 0) {
        console_log_print(nullptr, LOG_INFO, "Write to feedfile failed: %s\n", strerror(errno));
        return written;
    }
    if (m_record) {
        SemLock lock(&m_record->mutex, feed::e_Writer, m_lock_stuck);
        setWritePosition(writePosition() + uint64_t(written));
    }
    return written;
}

int FeedFile<feed::e_Writer>::seek(uint64_t position)
{
    if (!m_record)
        return int(seekFile(position));
    SemLock lock(&m_record->mutex, feed::e_Writer, m_lock_stuck);
    if (atEnd() && position == 0)
        setWriteLap(writeLap() + 1);
    setWritePosition(position);
    return int(seekFile(position));
}

bool FeedFile<feed::e_Writer>::atEnd() const
{
    return !m_record || writePosition() == dataCapacity();
}

// ---- Circular reader ----

template <template <feed::e_Marker> class File, template <typename> class Tracker>
ssize_t CircularFeedReader<File, Tracker>::read(void *buffer, unsigned len)
{
    using Reader = File<feed::e_Reader>;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    ssize_t n = Reader::read(bytes, len);
    if (n >= ssize_t(len))
        return n;
    // At the end, into the writer's next lap once a consistent look at the record shows
    // that lap with its position moved away from the end; never into the lap just read.
    if (this->atEnd())
        Reader::enterWriterLap();
    if (n < 0) {
        reposition();
        n = 0;
    }
    ssize_t m = Reader::read(bytes + n, len - unsigned(n));
    if (m >= 0)
        return n + m;
    reposition();
    return n;
}

template <template <feed::e_Marker> class File, template <typename> class Tracker>
void CircularFeedReader<File, Tracker>::reposition()
{
    if (!this->m_record)
        return;
    SemLock lock(&this->m_record->mutex, feed::e_Reader, this->m_lock_stuck);
    this->m_lap = this->writeLap();
    this->m_position = this->writePosition();
    // A writer that does not take the mutex may be between its two stores: at the end,
    // wait there as the end of the lap before, so that the writer's lap is entered from 0.
    if (this->m_position == this->dataCapacity())
        --this->m_lap;
    if (this->seekFile(this->m_position) < 0)
        console_log_print(nullptr, LOG_ERROR, "*** Repositionning reader seek failed\n");
}

template class CircularFeedReader<FeedFile, NoTimeTracker>;

// ---- Pattern ----

FeedPattern<feed::e_Reader>::~FeedPattern()
{
    if (m_fd >= 0)
        close(m_fd);
}

int FeedPattern<feed::e_Reader>::open(const std::string &path)
{
    if (m_fd >= 0)
        return -1;
    m_fd = ::open(path.c_str(), O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (m_fd < 0)
        return m_fd;
    struct stat64 st;
    if (stat64(path.c_str(), &st) != 0)
        return -1;
    m_size = uint64_t(st.st_size);
    return 0;
}

ssize_t FeedPattern<feed::e_Reader>::read(void *buffer, unsigned size)
{
    FEED_CONTRACT(m_fd >= 0, "read(void *buff, uint size): m_fd < 0");
    ssize_t n = ::read(m_fd, buffer, size);
    if (n >= 0)
        m_position += uint64_t(n);
    return n;
}

off64_t FeedPattern<feed::e_Reader>::seek(uint64_t position)
{
    if (position > m_size)
        return -1;
    m_position = position;
    return lseek64(m_fd, off64_t(position), SEEK_SET);
}

ssize_t FeedPattern<feed::e_Reader>::loopRead(void *buffer, unsigned len)
{
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    ssize_t n = read(bytes, len);
    if (n >= ssize_t(len))
        return n;
    if (atEnd() && seek(0) < 0)
        console_log_print(nullptr, LOG_ERROR, "Seek failed: %s\n", strerror(errno));
    if (n < 0) {
        reposition();
        n = 0;
    }
    ssize_t m = read(bytes + n, len - unsigned(n));
    if (m >= 0)
        return n + m;
    reposition();
    return n;
}

void FeedPattern<feed::e_Reader>::reposition()
{
    if (seek(0) < 0)
        console_log_print(nullptr, LOG_ERROR, "*** Repositionning reader seek failed\n");
}
