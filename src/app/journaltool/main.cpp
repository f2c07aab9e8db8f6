// journaltool: the command-line face of the event journal. Started under a name that
// begins with "journalmigrate" it imports the old secure-log files; under any other name it
// posts, dumps, versions, migrates, builds and pings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcinema-toolkit/exit_printf.h"
#include "journal/ldb.h"
#include "journal/parser.h"
#include "journal/qrnldb.h"
#include "journaltool.h"

namespace {

// Picks a handler from the name the program was started under and then from its first argument,
// and hands the handler's int back as the exit status. The journal handlers open the named file,
// work on it and close it, while the logger and the ping talk to a socket. Success or failure of
// LDB and QRNLDB calls is partly learned from a shared last-error record, so that record has to be
// read at the right moment, after the call in question. Usage and error text goes to standard
// error, which keeps standard output free for a version or a dump.
const char *const USAGE_HEAD =
    "\nUSAGE: %s <COMMAND> [COMMAND PARAMETERS]\n\nA shell command interface to the Quorin Log database.\n\n"
    "List of available COMMAND:\n";

// The constant 1 lets callers write return usage(...) and fail with it. No branch handles --help:
// like an unknown word it falls through to this text, so asking for help also exits with 1.
int usage(const char *program)
{
    std::fprintf(stderr, USAGE_HEAD, program);
    std::fputs("  -l, --logger\n"
               "    Send message from standard input to the Quorin Log daemon.\n"
               "  -d, --dump <filename>\n"
               "    Dump database <filename>.\n"
               "  -V, --version <filename>\n"
               "    Show database version.\n"
               "  -s, --serialize <EventSubtype>\n"
               "    Serialize to the standard output a Quorin log record.\n"
               "  -m, --migrate <filename>\n"
               "    Migrate an old database format to the latest one.\n"
               "  --ping\n"
               "    Ping if the log daemon is up and running.\n"
               "  --help\n"
               "    Display this help and exit.\n"
               "\n",
               stderr);
    return 1;
}

// Supplies the exit status 1 when -r or -p stands last on the command line with no path after it.
int migrateUsage(const char *program)
{
    std::fprintf(stderr, USAGE_HEAD, program);
    std::fputs("  -r, --record-db\n"
               "    Deprecated record database filename.\n"
               "  -p, --payload-db\n"
               "    Deprecated payload database filename.\n"
               "  -f, --force\n"
               "    Force import of old log database.\n"
               "  --help\n"
               "    Display this help and exit.\n"
               "\n",
               stderr);
    return 1;
}

// Either name may be null when an option has just one form. Case is ignored, so -v selects the
// same command as -V; two options whose letters differ only in case could not be told apart.
bool is(const char *arg, const char *shortName, const char *longName)
{
    return (shortName && strcasecmp(arg, shortName) == 0) || (longName && strcasecmp(arg, longName) == 0);
}

// The last-error record's text, for one line on standard error.
void printError(const char *format, const char *subject)
{
    // The format must hold exactly two %s, the subject first and the reason second. The reason
    // text belongs to this function and is freed here; a null one is replaced because printing
    // null through %s is undefined.
    char *reason = nullptr;
    LDB_strerror(&reason);
    std::fprintf(stderr, format, subject, reason ? reason : "Out of memory");
    std::free(reason);
}

// Opens an existing named journal; prints the failure and returns nullptr.
LDB *openJournal(const char *path)
{
    // A handle that comes back non-null must go to closeJournal. On failure the handle is only
    // deleted, not closed, since nothing was opened.
    LDB *db = LDB_create();
    if (LDB_open(db, path, nullptr) != 0) {
        std::fprintf(stderr, "Could not open database: %s.\n", path);
        LDB_delete(db);
        return nullptr;
    }
    return db;
}

void closeJournal(LDB *db)
{
    LDB_close(db);
    LDB_delete(db);
}

int version(const char *path)
{
    LDB *db = openJournal(path);
    if (!db)
        return 1;
    // A journal without a version prints an empty line and still counts as success.
    std::printf("%s\n", LDB_version(db) ? LDB_version(db) : "");
    closeJournal(db);
    return 0;
}

int migrate(const char *path)
{
    LDB *db = openJournal(path);
    if (!db)
        return 1;
    // The error text is printed before closeJournal, so it is the one LDB_migrate left behind.
    const int rc = LDB_migrate(db);
    if (rc != 0)
        printError("Could not migrate database %s: %s.\n", path);
    closeJournal(db);
    return rc == 0 ? 0 : 1;
}

// Callback for LDB_query in dump. It writes to the same stdout stream as the header and footer, so
// the parts of the document land in order; its result goes back to the query.
int dumpRecord(LDB *, LDB_RECORD_LIST *records, void *)
{
    return LDB_RECORD_LIST_serialize(records, stdout);
}

int dump(const char *path)
{
    LDB *db = openJournal(path);
    if (!db)
        return 1;
    LDB_SERIALIZER_T context = {nullptr, nullptr, nullptr, stdout};
    LDB_serialize_header(&context, LDB_name(db));
    LDB_RECORD_LIST_QUERY *query = LDB_RECORD_LIST_QUERY_create();
    const int rc = LDB_query(db, query, dumpRecord, nullptr);
    LDB_RECORD_LIST_QUERY_delete(query);
    // Records that could not be read leave the last-error record set while the query
    // goes on with the others: the document stays whole, the dump fails.
    const bool complete = LDB_error_code() == LDB_ERROR_SUCCESS;
    // The footer is written even after a failed query, so that the document is closed; the failure
    // is told through standard error and the exit status. The error code was sampled above, before
    // this call.
    LDB_serialize_footer(&context);
    if (rc != 0)
        printError("Could not read database %s: %s.\n", path);
    else if (!complete)
        printError("Could not read every record of database %s: %s.\n", path);
    closeJournal(db);
    // The dump is redirected into a file: it counts only when all of it got there.
    const bool written = close_standard_output("journaltool") == 0;
    // Three conditions must hold together for status 0: the query succeeded, no record was
    // skipped, and the output was written out.
    return rc == 0 && complete && written ? 0 : 1;
}

int logger()
{
    QRNLDB_SOCKET_T *socket = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Logger);
    if (!socket) {
        std::fputs("Call to QRNLDB_SOCKET_T_create() failed.\n", stderr);
        return 1;
    }
    char *text = nullptr;
    size_t length = 0;
    // The stream grows text as needed, but text and length are only dependable once the stream has
    // been flushed or closed, so neither is looked at before the fclose below.
    FILE *buffer = open_memstream(&text, &length);
    if (!buffer) {
        std::fprintf(stderr, "Call to open_memstream() failed: %s.\n", std::strerror(errno));
        QRNLDB_SOCKET_T_delete(socket);
        return 1;
    }
    // The message goes out only when standard input was read and stored whole.
    bool whole = true;
    char block[1024];
    for (;;) {
        const size_t n = std::fread(block, 1, sizeof block, stdin);
        if (n > 0 && std::fwrite(block, 1, n, buffer) != n) {
            std::fprintf(stderr, "Could not store standard input: %s.\n", std::strerror(errno));
            whole = false;
            break;
        }
        // A short block means end of input or a read error, and only ferror tells them apart. An
        // input of exactly 1024 bytes takes a second read that returns 0.
        if (n < sizeof block) {
            if (std::ferror(stdin)) {
                std::fprintf(stderr, "Could not read standard input: %s.\n", std::strerror(errno));
                whole = false;
            }
            break;
        }
    }
    // The terminator is written as data and so counts in length: the input "abc" gives length 4,
    // and the search below covers length - 1 = 3 bytes. Empty input gives length 1, a search over
    // nothing, and an empty message is posted.
    if (std::fputc('\0', buffer) == EOF || std::fclose(buffer) != 0) {
        // A failed read or store has already been reported, so a second message is held back.
        if (whole)
            std::fprintf(stderr, "Could not store standard input: %s.\n", std::strerror(errno));
        whole = false;
    }
    // The posted text ends at its first zero byte: a standard input that holds one would
    // lose what follows it, so it is refused whole.
    if (whole && std::memchr(text, '\0', length - 1) != nullptr) {
        std::fprintf(stderr, "Standard input holds a zero byte at offset %zu; nothing was sent.\n",
                     size_t(static_cast<const char *>(std::memchr(text, '\0', length - 1)) - text));
        whole = false;
    }
    if (whole)
        QRNLDB_SOCKET_T_post(socket, text);
    std::free(text);
    QRNLDB_SOCKET_T_delete(socket);
    if (!whole)
        return 1;
    // The result of the post is taken from the last-error record, not from a return value.
    if (LDB_error_code() != LDB_ERROR_SUCCESS) {
        printError("The message did not reach the %s: %s.\n", "Quorin Log daemon");
        return 1;
    }
    return 0;
}

// Prints nothing; the exit status is the whole answer. It starts as failure, and only a reply
// containing "pong" turns it into 0.
int ping()
{
    static const char CALL[] = "<?xml version=\"1.0\" ?><methodCall> <methodName>svc.ping</methodName></methodCall>";
    // The length sent is sizeof CALL - 1, without the terminating zero; an edit to the text that
    // changes its length stops the build here.
    static_assert(sizeof CALL - 1 == 81, "the ping call is 81 bytes");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(QRNLDB_LISTENER_PORT);
    // On Linux, connecting to the wildcard address reaches the local host, so the ping asks the
    // daemon on this machine.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    int rc = 1;
    // MSG_NOSIGNAL makes a peer that has hung up show as a failed send instead of a SIGPIPE that
    // would end the process.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        send(fd, CALL, sizeof CALL - 1, MSG_NOSIGNAL) == ssize_t(sizeof CALL - 1)) {
        pollfd p{fd, POLLIN, 0};
        int ready;
        // A signal restarts the wait with a fresh 5 seconds. A timeout gives 0 and leaves the
        // status at failure.
        do
            ready = poll(&p, 1, 5000);
        while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            char answer[4096];
            const ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
            // The bytes read, zero bytes among them, are searched whole.
            if (n > 0)
                rc = memmem(answer, size_t(n), "pong", 4) ? 0 : 1;
        }
    }
    close(fd);
    return rc;
}

int journaltoolMain(int argc, char **argv)
{
    if (argc < 2)
        return usage(argv[0]);
    const char *command = argv[1];
    const char *file = argc > 2 ? argv[2] : nullptr;
    // The logger and the ping need no further argument, so they are matched before the check that
    // demands a file.
    if (is(command, "-l", "--logger"))
        return logger();
    if (is(command, "--ping", nullptr))
        return ping();
    // Shifting by two makes the subtype word the callee's argv[0]: with "-s Sub a=b" argc is 4,
    // and the callee gets 2 arguments, "Sub" and "a=b".
    if (is(command, "-s", "--serialize"))
        return file ? journaltool_serialize(argc - 2, argv + 2) : usage(argv[0]);
    if (!file)
        return usage(argv[0]);
    if (is(command, "-d", "--dump"))
        return dump(file);
    if (is(command, "-V", "--version"))
        return version(file);
    if (is(command, "-m", "--migrate"))
        return migrate(file);
    return usage(argv[0]);
}

// Started as journalmigrate: the paths of the old files and the force flag, then the import.
int journalmigrateMain(int argc, char **argv)
{
    // These defaults hold unless -r or -p replaces them; if an option is repeated, the last path
    // wins.
    const char *recordPath = "/etc/quorin/.smd/record_db";
    const char *payloadPath = "/etc/quorin/.smd/payload_db";
    int force = 0;
    for (int i = 1; i < argc; ++i) {
        const bool record = is(argv[i], "-r", "--record-db");
        if (record || is(argv[i], "-p", "--payload-db")) {
            // The path is consumed with its option by the ++i below, so a path that looks like an
            // option is still taken as a path.
            if (i + 1 >= argc)
                return migrateUsage(argv[0]);
            (record ? recordPath : payloadPath) = argv[++i];
        } else if (is(argv[i], "-f", "--force")) {
            force = 1;
        }
    }
    return journaltool_import(recordPath, payloadPath, force);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *base = std::strrchr(argv[0], '/');
    base = base ? base + 1 : argv[0];
    // The 14 characters compared are the whole word, so a suffix such as "journalmigrate-old"
    // still selects the import. The directory part is cut off first, which lets a link in another
    // place choose the personality.
    if (std::strncmp(base, "journalmigrate", 14) == 0)
        return journalmigrateMain(argc, argv);
    return journaltoolMain(argc, argv);
}
