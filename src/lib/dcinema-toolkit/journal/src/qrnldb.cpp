// The journal daemon client: logger and listener connections with their worker threads.
#include "journal/qrnldb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "journal/parser.h"
#include "ldb_internal.h"

namespace {

constexpr int QUEUE_WAIT_MS = 1000;      // the workers notice a state change within this
constexpr int WRITABLE_WAIT_MS = 5000;   // one stall of the sender
constexpr int DRAIN_STALLS = 3;          // stalls on one message that end a deletion's drain
constexpr int DRAIN_LIMIT_MS = 30000;    // longest drain of a deletion
// While it waits for data, a listener notices a state change within this time.
constexpr int READABLE_WAIT_MS = 1000;
constexpr int RETRY_PAUSE_US = 250000;   // pause after a failed connect or socket creation
// One byte of this is kept for the terminator, so a single read takes at most 4095 bytes.
constexpr size_t RECEIVE_SIZE = 4096;

const char *const REGISTER_CALL =
    "<?xml version=\"1.0\" ?><methodCall> <methodName>svc.registerForNotification</methodName></methodCall>";
const char *const REGISTER_CALL_HEAD =
    "<?xml version=\"1.0\" ?><methodCall> <methodName>svc.registerForNotification</methodName>   <params>\t  "
    "<param><value><string>";
const char *const REGISTER_CALL_TAIL = "</string></value></param>   </params></methodCall>";

// A connection with what only the library's side needs.
struct Connection {
    QRNLDB_SOCKET_T pub;                   // first, so that the two addresses are one
    std::atomic<int> abandoned{0};         // messages the sender gave up when a drain ran out
    std::atomic<int> incomplete{0};        // messages the sender could send only in part
    std::atomic<int64_t> drainDeadline{0}; // monotonic ms by which a drain ends
};

Connection *impl(QRNLDB_SOCKET_T *s) { return reinterpret_cast<Connection *>(s); }

// The state is a plain integer shared by the caller's thread and the worker. The release store
// pairs with this acquire load: a worker that sees a new state also sees what was written before
// it, such as the drain deadline.
int32_t stateOf(const QRNLDB_SOCKET_T *s) { return __atomic_load_n(&s->state, __ATOMIC_ACQUIRE); }
void setState(QRNLDB_SOCKET_T *s, int32_t state) { __atomic_store_n(&s->state, state, __ATOMIC_RELEASE); }

// Setting the system's clock does not move this one, so a drain's length cannot jump.
int64_t monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The real-time clock ms from now.
timespec deadlineIn(int ms)
{
    // sem_timedwait measures its deadline on the real-time clock, so the monotonic one would not
    // do here. One carry is enough, as both nanosecond parts are below a second: 1500 ms added to
    // 10 s and 700000000 ns gives 11 s and 1200000000 ns, then 12 s and 200000000 ns. ms must not
    // be negative.
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void lock(QRNLDB_SOCKET_T *s, const char *function)
{
    if (int rc = pthread_mutex_lock(&s->mutex); rc != 0)
        std::fprintf(stderr, "%s:%d:%s\n", function, __LINE__, std::strerror(rc));
}

void unlock(QRNLDB_SOCKET_T *s, const char *function)
{
    if (int rc = pthread_mutex_unlock(&s->mutex); rc != 0)
        std::fprintf(stderr, "%s:%d:%s\n", function, __LINE__, std::strerror(rc));
}

// Appends a message at the tail of the queue and counts it.
void enqueue(QRNLDB_SOCKET_T *s, QRNLDB_SOCKET_MSG_T *message, const char *function)
{
    lock(s, function);
    ldb::listAddTail(&message->list, &s->messages.list);
    unlock(s, function);
    // The count is raised after the message is linked in, so a thread woken by it finds the
    // message in the queue.
    sem_post(&s->semaphore);
}

// Takes the oldest message; the caller has taken its count off the semaphore.
QRNLDB_SOCKET_MSG_T *dequeue(QRNLDB_SOCKET_T *s, const char *function)
{
    lock(s, function);
    QRNLDB_SOCKET_MSG_T *message = nullptr;
    // An empty queue gives null, which the callers check. Otherwise the message now belongs to the
    // caller, who must delete it.
    if (!ldb::listEmpty(&s->messages.list)) {
        message = reinterpret_cast<QRNLDB_SOCKET_MSG_T *>(s->messages.list.next);
        ldb::listDel(&message->list);
    }
    unlock(s, function);
    return message;
}

// Frees every queued message and takes their counts off the semaphore; returns how many
// there were.
int emptyQueue(QRNLDB_SOCKET_T *s)
{
    // Works without the mutex, so it must run when no worker is alive: after the join, or when the
    // thread never started. The number comes from the semaphore, not from the list.
    int count = 0;
    while (sem_trywait(&s->semaphore) == 0)
        ++count;
    // Deleting a message also unlinks it, which is what moves this loop on.
    while (!ldb::listEmpty(&s->messages.list))
        QRNLDB_SOCKET_MSG_T_delete(reinterpret_cast<QRNLDB_SOCKET_MSG_T *>(s->messages.list.next));
    return count;
}

void reportLost(const char *function, int count)
{
    if (count > 0)
        std::fprintf(stderr, "%s: %d message%s lost!\n", function, count, count == 1 ? "" : "s");
}

// Allocates a connection of that type with its queue, semaphore and mutex.
QRNLDB_SOCKET_T *newConnection(uint32_t type, const char *caller)
{
    void *block = checked_calloc(1, sizeof(Connection), caller);
    Connection *c = new (block) Connection();
    QRNLDB_SOCKET_T *s = &c->pub;
    s->type = type;
    // Zero is a valid descriptor, so -1 stands for no socket.
    s->fd = -1;
    ldb::listInit(&s->messages.list);
    if (sem_init(&s->semaphore, 0, 0) != 0) {
        LDB_SET_ERROR(LDB_ERROR_SYSCALL, "sem_init: %s", std::strerror(errno));
        checked_free(block, caller);
        return nullptr;
    }
    if (int rc = pthread_mutex_init(&s->mutex, nullptr); rc != 0) {
        LDB_SET_ERROR(LDB_ERROR_SYSCALL, "pthread_mutex_init: %s", std::strerror(rc));
        sem_destroy(&s->semaphore);
        checked_free(block, caller);
        return nullptr;
    }
    return s;
}

// The worker must be joined first, since it uses the mutex, the semaphore and the socket released
// here. Connection was built by placement new in a checked block, hence the explicit destructor
// call followed by checked_free.
void freeConnection(QRNLDB_SOCKET_T *s, const char *caller)
{
    emptyQueue(s);
    pthread_mutex_destroy(&s->mutex);
    sem_destroy(&s->semaphore);
    if (s->fd >= 0)
        close(s->fd);
    ldb::freeText(&s->filter, caller);
    Connection *c = impl(s);
    c->~Connection();
    checked_free(c, caller);
}

bool startThread(QRNLDB_SOCKET_T *s, void *(*worker)(void *))
{
    if (int rc = pthread_create(&s->thread, nullptr, worker, s); rc != 0) {
        LDB_SET_ERROR(LDB_ERROR_SYSCALL, "pthread_create: %s", std::strerror(rc));
        return false;
    }
    // Set only after success, so that joinThread never joins a thread that does not exist.
    s->thread_started = 1;
    return true;
}

// Clearing the flag makes a second call harmless, as when a listener is stopped and then deleted.
void joinThread(QRNLDB_SOCKET_T *s)
{
    if (s->thread_started) {
        pthread_join(s->thread, nullptr);
        s->thread_started = 0;
    }
}

// Done means that the loop ended, either with the message sent or because of a stop, so the caller
// compares sent with length. GivenUp is a socket failure, and Abandoned a deletion's drain that
// ran out.
enum class SendResult { Done, GivenUp, Abandoned };

// Sends the unsent rest of one message as long as the socket takes bytes.
SendResult sendMessage(QRNLDB_SOCKET_T *s, QRNLDB_SOCKET_MSG_T *message)
{
    static const char *const function = "QRNLDB_SOCKET_LOGGER_T_thread";
    bool reported = false;  // this stall was printed
    int stalls = 0;
    while (message->sent < message->length && stateOf(s) != QRNLDB_STATE_STOP) {
        pollfd p{s->fd, POLLOUT, 0};
        const int ready = poll(&p, 1, WRITABLE_WAIT_MS);
        if (ready == 0) {
            if (!reported)
                std::fprintf(stderr, "%s: timeout has expired!\n", function);
            reported = true;
            ++stalls;
            // While the connection is running, the sender waits through any number of stalls. Once
            // a deletion has begun, three stalls in a row (3 x 5000 ms) or a passed deadline end
            // the attempt; both are looked at only after a poll has timed out. Stalls from before
            // the deletion count too.
            if (stateOf(s) == QRNLDB_STATE_FINISH &&
                (stalls >= DRAIN_STALLS || monotonicMs() >= impl(s)->drainDeadline.load()))
                return SendResult::Abandoned;
            continue;
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "%s: select: %s\n", function, std::strerror(errno));
            return SendResult::GivenUp;
        }
        // sent is the offset of the next byte, so a partial send resumes where it stopped.
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE for the
        // process, and MSG_DONTWAIT keeps the waiting in poll, where it has a limit.
        const ssize_t n = send(s->fd, message->text + message->sent, message->length - message->sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            message->sent += uint32_t(n);
            // Any progress ends the stall: the next one is printed again and counted from zero.
            reported = false;
            stalls = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        } else {
            if (n < 0)
                std::fprintf(stderr, "%s: send: %s\n", function, std::strerror(errno));
            return SendResult::GivenUp;
        }
    }
    return SendResult::Done;
}

// The registration call, with the filter's markup characters escaped.
std::string registrationCall(const char *filter)
{
    // Without a filter the call has no parameter. An empty filter still sends one, with empty
    // text; a<b goes out as a&lt;b.
    if (!filter)
        return REGISTER_CALL;
    std::string call = REGISTER_CALL_HEAD;
    for (const char *c = filter; *c; ++c) {
        switch (*c) {
        case '&': call += "&amp;"; break;
        case '<': call += "&lt;"; break;
        case '>': call += "&gt;"; break;
        default: call += *c; break;
        }
    }
    return call + REGISTER_CALL_TAIL;
}

void closeSocket(QRNLDB_SOCKET_T *s)
{
    if (s->fd >= 0) {
        close(s->fd);
        // Marks the socket as gone, so that a second call does nothing and the listener's loop
        // opens a new one.
        s->fd = -1;
    }
}

// Queues every document that the terminated text completes.
void takeDocuments(QRNLDB_SOCKET_T *s, LDB_XML_PARSER_T *parser, const char *text, const char *function)
{
    const char *rest = text;
    for (;;) {
        // The document lies in the parser's buffer, which the next parse reuses, so the message
        // takes its own copy first. The parse has also moved rest behind the document, where the
        // next round starts.
        if (const char *doc = LDB_XML_PARSER_T_parse(parser, rest, &rest)) {
            enqueue(s, QRNLDB_SOCKET_MSG_T_create(doc), function);
            continue;
        }
        if (parser->state != LDB_XML_PARSER_STATE_OVERFLOW)
            break;
        // Drop the oversized document and look for the next one in what is left.
        std::fprintf(stderr, "%s: a document larger than %u bytes was dropped!\n", function,
                     LDB_XML_PARSER_MAX_CAPACITY);
        // rest has not moved, so after the reset the same text is parsed again from state 0, with
        // an empty buffer.
        LDB_XML_PARSER_T_reset(parser);
    }
}

// Reads documents from a connected, registered socket until it breaks or the state changes.
void receive(QRNLDB_SOCKET_T *s)
{
    static const char *const function = "QRNLDB_SOCKET_LISTENER_T_thread";
    // The parser lives as long as this connection: a document cut off by a disconnect is dropped
    // with it and cannot be joined to text from the next connection.
    LDB_XML_PARSER_T *parser = LDB_XML_PARSER_T_create();
    char *buffer = static_cast<char *>(checked_malloc(RECEIVE_SIZE, function));
    while (stateOf(s) == QRNLDB_STATE_RUNNING) {
        pollfd p{s->fd, POLLIN, 0};
        const int ready = poll(&p, 1, READABLE_WAIT_MS);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready < 0)
            break;
        const ssize_t n = recv(s->fd, buffer, RECEIVE_SIZE - 1, 0);
        if (n <= 0)
            break;
        buffer[n] = '\0';
        // A zero byte is skipped like any other byte outside the patterns: the chunk goes to
        // the parser as the runs between its zero bytes, and a zero byte breaks the match of
        // a pattern in progress as another byte would. Inside a document it is left out.
        const char *const end = buffer + n;
        // Example: the five bytes ab, zero, cd. The first run is "ab" and ends at index 2, before
        // the end, so the match is reset and the next run starts at index 3; "cd" ends at index 5,
        // which is the end, and the loop stops.
        for (const char *run = buffer;; ++run) {
            takeDocuments(s, parser, run, function);
            run += std::strlen(run);
            if (run >= end)
                break;
            // In state 0 the buffer holds just the start of an unfinished match, so it goes too.
            // In the later states its bytes belong to a document and stay.
            parser->matched = 0;
            if (parser->state == 0)
                parser->length = 0;
        }
    }
    checked_free(buffer, function);
    LDB_XML_PARSER_T_delete(parser);
}

}  // namespace

// Copies the text, so the caller keeps its own. The message starts outside any queue, with nothing
// sent.
extern "C" QRNLDB_SOCKET_MSG_T *QRNLDB_SOCKET_MSG_T_create(const char *text)
{
    LDB_ASSERT_GIVEN(text);
    auto *message = static_cast<QRNLDB_SOCKET_MSG_T *>(
        checked_calloc(1, sizeof(QRNLDB_SOCKET_MSG_T), "QRNLDB_SOCKET_MSG_T_create"));
    ldb::listInit(&message->list);
    message->text = checked_strdup(text, "QRNLDB_SOCKET_MSG_T_create");
    message->length = uint32_t(std::strlen(text));
    return message;
}

extern "C" int QRNLDB_SOCKET_MSG_T_delete(QRNLDB_SOCKET_MSG_T *message)
{
    LDB_ASSERT_GIVEN(message);
    // A message taken by dequeue is already off its queue and is unlinked a second time here, so
    // listDel must leave a node that bears this.
    ldb::listDel(&message->list);
    ldb::freeText(&message->text, "QRNLDB_SOCKET_MSG_T_delete");
    checked_free(message, "QRNLDB_SOCKET_MSG_T_delete");
    return 0;
}

extern "C" QRNLDB_SOCKET_T *QRNLDB_SOCKET_LOGGER_T_create(void)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, QRNLDB_LOGGER_PATH, sizeof QRNLDB_LOGGER_PATH - 1);
    // The length ends with the path's last byte and does not count a terminator.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + sizeof QRNLDB_LOGGER_PATH - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        LDB_SET_ERROR(LDB_ERROR_SYSCALL, "connect: %s", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    // The socket becomes non-blocking after the connect, so the connect itself still waits for its
    // result.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        LDB_SET_ERROR(LDB_ERROR_SYSCALL, "fcntl: %s", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    QRNLDB_SOCKET_T *s = newConnection(QRNLDB_SOCKET_TYPE_Logger, "QRNLDB_SOCKET_LOGGER_T_create");
    if (!s) {
        close(fd);
        return nullptr;
    }
    // From here on freeConnection closes the descriptor; until now each error path had to. It must
    // be stored before the thread starts, because the worker reads it without a lock.
    s->fd = fd;
    if (!startThread(s, QRNLDB_SOCKET_LOGGER_T_thread)) {
        freeConnection(s, "QRNLDB_SOCKET_LOGGER_T_create");
        return nullptr;
    }
    return s;
}

// Takes one message at a time and sends it. Under FINISH it goes on until a wait finds the queue
// empty, so deleting an idle logger can take up to QUEUE_WAIT_MS; under STOP it leaves without
// draining.
extern "C" void *QRNLDB_SOCKET_LOGGER_T_thread(void *connection)
{
    static const char *const function = "QRNLDB_SOCKET_LOGGER_T_thread";
    auto *s = static_cast<QRNLDB_SOCKET_T *>(connection);
    while (stateOf(s) != QRNLDB_STATE_STOP) {
        const timespec deadline = deadlineIn(QUEUE_WAIT_MS);
        if (sem_timedwait(&s->semaphore, &deadline) != 0) {
            // The wait also fails each time it runs out. That ends the thread only once the state
            // has left RUNNING; an interrupted wait is just repeated.
            if (errno != EINTR && stateOf(s) != QRNLDB_STATE_RUNNING)
                break;
            continue;
        }
        QRNLDB_SOCKET_MSG_T *message = dequeue(s, function);
        if (!message)
            continue;
        const SendResult result = sendMessage(s, message);
        if (result == SendResult::Abandoned) {
            // The drain of a deletion ran out: this message and the queued ones are lost.
            impl(s)->abandoned.fetch_add(1);
            QRNLDB_SOCKET_MSG_T_delete(message);
            break;
        }
        // Reached short after a socket failure or a stop. The rest of the message is dropped, and
        // the loop goes on with its next check of the state.
        if (message->sent != message->length) {
            impl(s)->incomplete.fetch_add(1);
            std::fprintf(stderr, "%s: sent an incomplete message (%u/%u)!\n", function, message->sent,
                         message->length);
        }
        QRNLDB_SOCKET_MSG_T_delete(message);
    }
    return nullptr;
}

extern "C" int QRNLDB_SOCKET_LOGGER_T_delete(QRNLDB_SOCKET_T *s)
{
    LDB_ASSERT_GIVEN(s);
    // The deadline is stored before the state, so a worker that sees FINISH never reads the
    // initial 0 and takes the drain as over.
    impl(s)->drainDeadline.store(monotonicMs() + DRAIN_LIMIT_MS);
    setState(s, QRNLDB_STATE_FINISH);
    joinThread(s);
    // Only the join makes the queue and the counters final. A loss takes precedence over an
    // incomplete message in the error that is set; the result is 0 in either case.
    const int lost = emptyQueue(s) + impl(s)->abandoned.load();
    reportLost("QRNLDB_SOCKET_LOGGER_T_delete", lost);
    const int incomplete = impl(s)->incomplete.load();
    if (lost > 0)
        LDB_SET_ERROR(LDB_ERROR_SYSCALL, "%d message%s lost", lost, lost == 1 ? "" : "s");
    else if (incomplete > 0)
        LDB_SET_ERROR(LDB_ERROR_SYSCALL, "%d message%s incomplete", incomplete, incomplete == 1 ? "" : "s");
    freeConnection(s, "QRNLDB_SOCKET_LOGGER_T_delete");
    return 0;
}

// Creates no socket and no thread; both come with
// QRNLDB_SOCKET_T_listener_register_for_notification.
extern "C" QRNLDB_SOCKET_T *QRNLDB_SOCKET_LISTENER_T_create(void)
{
    return newConnection(QRNLDB_SOCKET_TYPE_Listener, "QRNLDB_SOCKET_LISTENER_T_create");
}

extern "C" void *QRNLDB_SOCKET_LISTENER_T_thread(void *connection)
{
    auto *s = static_cast<QRNLDB_SOCKET_T *>(connection);
    // Built once for all reconnects. The filter cannot change meanwhile, since a new registration
    // joins this thread before it replaces the text.
    const std::string call = registrationCall(s->filter);
    while (stateOf(s) == QRNLDB_STATE_RUNNING) {
        if (s->fd < 0) {
            s->fd = socket(AF_INET, SOCK_STREAM, 0);
            if (s->fd < 0) {
                usleep(RETRY_PAUSE_US);  // out of descriptors: no busy loop
                continue;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(QRNLDB_LISTENER_PORT);
        // On Linux, connecting to the wildcard address reaches the local host.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (connect(s->fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            // A socket whose connect failed is not reused; the next round opens a new one.
            closeSocket(s);
            usleep(RETRY_PAUSE_US);
            continue;
        }
        const ssize_t n = send(s->fd, call.data(), call.size(), MSG_NOSIGNAL);
        // A call that went out only in part registers nothing, so the connection is closed and the
        // loop starts over.
        if (n == ssize_t(call.size()))
            receive(s);
        closeSocket(s);
    }
    return nullptr;
}

// Returns the listener to its unregistered form, ready for another registration or for deletion.
// The join comes first because the worker uses the queue, the socket and the filter; documents not
// yet fetched are dropped and their number printed.
extern "C" int QRNLDB_SOCKET_LISTENER_T_thread_free(QRNLDB_SOCKET_T *s)
{
    LDB_ASSERT_GIVEN(s);
    setState(s, QRNLDB_STATE_STOP);
    joinThread(s);
    reportLost("QRNLDB_SOCKET_LISTENER_T_thread_free", emptyQueue(s));
    closeSocket(s);
    ldb::freeText(&s->filter, "QRNLDB_SOCKET_LISTENER_T_thread_free");
    return 0;
}

extern "C" int QRNLDB_SOCKET_LISTENER_T_delete(QRNLDB_SOCKET_T *s)
{
    LDB_ASSERT_GIVEN(s);
    QRNLDB_SOCKET_LISTENER_T_thread_free(s);
    freeConnection(s, "QRNLDB_SOCKET_LISTENER_T_delete");
    return 0;
}

extern "C" QRNLDB_SOCKET_T *QRNLDB_SOCKET_T_create(uint32_t type)
{
    if (type == QRNLDB_SOCKET_TYPE_Logger)
        return QRNLDB_SOCKET_LOGGER_T_create();
    if (type == QRNLDB_SOCKET_TYPE_Listener)
        return QRNLDB_SOCKET_LISTENER_T_create();
    LDB_SET_ERROR(LDB_ERROR_INVALID_ARGUMENT, "type: %u", type);
    return nullptr;
}

extern "C" int QRNLDB_SOCKET_T_delete(QRNLDB_SOCKET_T *s)
{
    LDB_ASSERT_GIVEN(s);
    if (s->type == QRNLDB_SOCKET_TYPE_Logger)
        return QRNLDB_SOCKET_LOGGER_T_delete(s);
    if (s->type == QRNLDB_SOCKET_TYPE_Listener)
        return QRNLDB_SOCKET_LISTENER_T_delete(s);
    LDB_SET_ERROR(LDB_ERROR_INVALID_ARGUMENT, "type: %u", s->type);
    return 0;
}

// Returns once the message is queued, so 0 does not mean that it was sent. The text is copied and
// stays the caller's.
extern "C" int QRNLDB_SOCKET_T_post(QRNLDB_SOCKET_T *s, const char *xml)
{
    LDB_ASSERT_GIVEN(s);
    LDB_ASSERT_GIVEN(xml);
    LDB_ASSERT_TEXT(s->type == QRNLDB_SOCKET_TYPE_Logger, "_s->type == QRNLDB_SOCKET_TYPE_Logger");
    enqueue(s, QRNLDB_SOCKET_MSG_T_create(xml), "QRNLDB_SOCKET_T_post");
    return 0;
}

extern "C" int QRNLDB_SOCKET_T_serialize_post(QRNLDB_SOCKET_T *s, const char *name, const LDB_RECORD_LIST *records)
{
    LDB_ASSERT_GIVEN(s);
    LDB_ASSERT_GIVEN(records);
    LDB_ASSERT_TEXT(s->type == QRNLDB_SOCKET_TYPE_Logger, "_s->type == QRNLDB_SOCKET_TYPE_Logger");
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (!out)
        return -1;
    const int rc = LDB_serialize(name, records, out);
    // open_memstream guarantees text and size only after a flush or close, so the stream is closed
    // before they are read.
    std::fclose(out);
    if (rc == 0 && size > 0)
        QRNLDB_SOCKET_T_post(s, text);
    // open_memstream allocates with malloc, hence plain free; the post has made its own copy.
    std::free(text);
    return rc;
}

extern "C" int QRNLDB_SOCKET_T_listener_register_for_notification(QRNLDB_SOCKET_T *s, const char *filter)
{
    LDB_ASSERT_GIVEN(s);
    LDB_ASSERT_TEXT(s->type == QRNLDB_SOCKET_TYPE_Listener, "_s->type == QRNLDB_SOCKET_TYPE_Listener");
    // Ends an earlier registration, and with it the documents still in the queue.
    QRNLDB_SOCKET_LISTENER_T_thread_free(s);
    s->filter = ldb::dupText(filter, "QRNLDB_SOCKET_T_listener_register_for_notification");
    // Stopping the old worker left the state at STOP. It must be RUNNING before the new thread
    // starts, or its loop would end at once.
    setState(s, QRNLDB_STATE_RUNNING);
    if (!startThread(s, QRNLDB_SOCKET_LISTENER_T_thread)) {
        QRNLDB_SOCKET_LISTENER_T_thread_free(s);
        return -1;
    }
    return 0;
}

// A negative ms waits without limit, and 0 takes just a document that is already there. On success
// the text passes to the caller; on failure it is null.
extern "C" int QRNLDB_SOCKET_T_listener_wait(QRNLDB_SOCKET_T *s, int ms, char **xml)
{
    LDB_ASSERT_GIVEN(s);
    LDB_ASSERT_GIVEN(xml);
    LDB_ASSERT_TEXT(s->type == QRNLDB_SOCKET_TYPE_Listener, "_s->type == QRNLDB_SOCKET_TYPE_Listener");
    *xml = nullptr;
    int rc;
    if (ms >= 0) {
        // The deadline is a fixed point in time, so repeating the wait after a signal does not
        // lengthen it.
        const timespec deadline = deadlineIn(ms);
        while ((rc = sem_timedwait(&s->semaphore, &deadline)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            LDB_SET_ERROR(LDB_ERROR_SYSCALL, "sem_timedwait: %s", std::strerror(errno));
            return -1;
        }
    } else {
        while ((rc = sem_wait(&s->semaphore)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            LDB_SET_ERROR(LDB_ERROR_SYSCALL, "sem_wait: %s", std::strerror(errno));
            return -1;
        }
    }
    QRNLDB_SOCKET_MSG_T *message = dequeue(s, "QRNLDB_SOCKET_T_listener_wait");
    if (!message)
        return -1;
    *xml = message->text;
    // The caller owns the text now; clearing the pointer keeps the delete from freeing it.
    message->text = nullptr;
    QRNLDB_SOCKET_MSG_T_delete(message);
    return 0;
}
