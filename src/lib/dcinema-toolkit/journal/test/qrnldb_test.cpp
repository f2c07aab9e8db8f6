// The journal daemon client against the journal-sim stand-in (in the sandbox: the daemon's
// socket path and port are the fixed ones).
#include "daemon_fixture.h"

using namespace ldbtest;
using namespace std::chrono_literals;

// Posting only queues a document and the sender thread writes it later, so the comparison waits
// until deletion has drained the queue. Comparing with a + b + c proves both the order and that no
// byte is put between documents.
TEST_F(DaemonTest, LoggerSendsDocumentsInOrderWithoutSeparator)
{
    startDaemon({});
    QRNLDB_SOCKET_T *logger = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Logger);
    ASSERT_NE(logger, nullptr);
    testing::internal::CaptureStderr();  // the sender thread prints
    const std::string a = document("a"), b = document("b", 10000), c = document("c");
    // The loop goes over pointers, so the strings are not copied, and a, b and c are still intact
    // for the comparison below.
    for (const std::string *d : {&a, &b, &c})
        EXPECT_EQ(QRNLDB_SOCKET_T_post(logger, d->c_str()), 0);
    EXPECT_EQ(QRNLDB_SOCKET_T_delete(logger), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(captured(a + b + c));
}

// Mixes the two ways of posting, a serialized record list and a ready text, and checks that they
// share one queue and keep their order.
TEST_F(DaemonTest, LoggerSerializesRecordsAndDrainsTheQueueOnDeletion)
{
    startDaemon({});
    QRNLDB_SOCKET_T *logger = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Logger);
    ASSERT_NE(logger, nullptr);
    testing::internal::CaptureStderr();  // the sender thread prints
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    addRecord(list, 5, "kw", {{"a", "1"}});
    // The list stays the caller's after posting: it is serialized once more for the expected text
    // and only then deleted.
    EXPECT_EQ(QRNLDB_SOCKET_T_serialize_post(logger, "Quorin", list), 0);
    EXPECT_EQ(QRNLDB_SOCKET_T_post(logger, "second"), 0);
    EXPECT_EQ(QRNLDB_SOCKET_T_delete(logger), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(captured(serialize("Quorin", list) + "second"));
    LDB_RECORD_LIST_delete(list);
}

// The document is 1048576 bytes and the daemon reads slowly, so one send cannot take it whole and
// the sender has to go on from where the last one stopped. A wrong resume offset would show as
// repeated or missing bytes in the capture.
TEST_F(DaemonTest, SlowDaemonGetsADocumentResumedAfterPartialSends)
{
    startDaemon({"--read", "slow"});
    QRNLDB_SOCKET_T *logger = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Logger);
    ASSERT_NE(logger, nullptr);
    testing::internal::CaptureStderr();  // the sender thread prints
    const std::string big = document("big", 1 << 20);  // more than the socket buffer holds
    QRNLDB_SOCKET_T_post(logger, big.c_str());
    QRNLDB_SOCKET_T_delete(logger);
    // A slow reader is no error: nothing may be printed as long as the daemon keeps reading.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(captured(big));
}

// The daemon closes after 100 bytes of a 4 MiB document, so the sender must report how far it got
// instead of counting the document as sent.
TEST_F(DaemonTest, DaemonClosingMidDocumentGivesAnIncompleteMessage)
{
    startDaemon({"--read", "close-after=100"});
    QRNLDB_SOCKET_T *logger = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Logger);
    ASSERT_NE(logger, nullptr);
    testing::internal::CaptureStderr();  // the sender thread prints
    const std::string big = document("big", 4 << 20);
    QRNLDB_SOCKET_T_post(logger, big.c_str());
    QRNLDB_SOCKET_T_delete(logger);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("QRNLDB_SOCKET_LOGGER_T_thread: sent an incomplete message ("), std::string::npos) << out;
    // Only the total after the slash is compared. The count before it depends on how much the
    // socket had accepted when the daemon closed.
    EXPECT_NE(out.find("/" + std::to_string(big.size()) + ")!\n"), std::string::npos) << out;
    EXPECT_EQ(readFile(capture), big.substr(0, 100));
}

// No daemon is started here, so creating a logger fails at connect, while a listener can still be
// created because it does not need the connection yet.
TEST_F(DaemonTest, CreationFailures)
{
    EXPECT_EQ(QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Logger), nullptr);
    EXPECT_EQ(LDB_error_code(), LDB_ERROR_SYSCALL);
    // rfind with position 0 is a prefix test; the system's own error text after "connect: " is
    // left open.
    EXPECT_EQ(lastError().rfind("Syscall (connect: ", 0), 0u) << lastError();
    EXPECT_EQ(QRNLDB_SOCKET_T_create(7), nullptr);
    EXPECT_EQ(lastError(), "Invalid argument (type: 7)");
    // This object lives on the stack, so the test relies on deletion of an unknown type not
    // freeing it. Deletion returns 0 even so and reports the bad type only through the last error.
    QRNLDB_SOCKET_T other{};
    other.type = 9;
    EXPECT_EQ(QRNLDB_SOCKET_T_delete(&other), 0);
    EXPECT_EQ(lastError(), "Invalid argument (type: 9)");
    QRNLDB_SOCKET_T *listener = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Listener);
    ASSERT_NE(listener, nullptr);
    // The death test runs in a child process, so the parent's listener survives and still has to
    // be deleted. It needs a build in which assert is active.
    EXPECT_DEATH(QRNLDB_SOCKET_T_post(listener, "x"), "Assertion `_s->type == QRNLDB_SOCKET_TYPE_Logger' failed");
    QRNLDB_SOCKET_T_delete(listener);
}

// Without a filter the params element is left out altogether. With one, the ampersand and angle
// brackets are escaped while the apostrophes stay as they are.
TEST_F(DaemonTest, ListenerSendsTheRegistrationCalls)
{
    startDaemon({});
    const struct {
        const char *filter;
        std::string call;
    } cases[] = {
        {nullptr,
         "<?xml version=\"1.0\" ?><methodCall> <methodName>svc.registerForNotification</methodName></methodCall>"},
        {"Class='Security' & <x>",
         "<?xml version=\"1.0\" ?><methodCall> <methodName>svc.registerForNotification</methodName>   <params>\t  "
         "<param><value><string>Class='Security' &amp; &lt;x&gt;</string></value></param>   </params></methodCall>"},
    };
    // Checks the expected text itself, so that a slip in its spacing is noticed here and not taken
    // for a fault of the client.
    EXPECT_EQ(cases[0].call.size(), 100u);
    QRNLDB_SOCKET_T *listener = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Listener);
    // Both registrations go through the same listener, so the second also shows that a listener
    // can be registered again with another filter.
    for (const auto &c : cases) {
        ASSERT_EQ(QRNLDB_SOCKET_T_listener_register_for_notification(listener, c.filter), 0);
        // A return of 0 does not mean that the daemon has logged the call yet, so the log is
        // polled.
        EXPECT_TRUE(eventually([&] { return readFile(log).find("tcp: registration: " + c.call + "\n") != std::string::npos; }))
            << readFile(log);
    }
    QRNLDB_SOCKET_T_delete(listener);
}

// Each case pushes raw bytes at the listener and compares the documents it cuts out of them,
// whatever the division into sends.
TEST_F(DaemonTest, ListenerCutsPushedBytesIntoDocuments)
{
    const std::string one = document("one"), two = document("two", 9000), three = document("three");
    const std::string utf8 = document("caf\xc3\xa9");
    // A zero byte breaks a pattern it falls into but is left out of the delivered text. In the
    // fourth case "</LD\0B>" therefore does not end the document; the next "</LDB>" does, and the
    // result holds both closing tags.
    const struct {
        const char *what;
        std::vector<std::string> files;  // pushed in order
        // The text is handed to the daemon's --chunk option; "1" makes it send single bytes and
        // "0" puts everything into one send.
        const char *chunk;
        std::vector<std::string> documents;
    } cases[] = {
        {"one byte per send after junk", {one, two}, "1", {one, two}},
        {"several in one send", {one + "between" + two + three}, "0", {one, two, three}},
        {"across reads", {two + one}, "1000", {two, one}},
        {"zero bytes between, before and inside documents and in a pattern",
         {std::string("\0<?x\0ml", 7) + one + std::string(2, '\0') + two + '\0' + three.substr(0, 20) + '\0' +
          three.substr(20) + std::string("<?xml <LDB></LD\0B></LDB>", 24)},
         "0",
         {one, two, three, "<?xml <LDB></LDB></LDB>\n"}},
        {"one byte per send, zero bytes alone, inside a UTF-8 character and after the end",
         {std::string(3, '\0') + utf8.substr(0, utf8.find('\xa9')) + '\0' + utf8.substr(utf8.find('\xa9')) + '\0' + one +
          '\0'},
         "1",
         {utf8, one}},
        {"an oversized document is dropped", {document("huge", 1536 * 1024), three}, "0", {three}},
    };
    for (const auto &c : cases) {
        // The junk holds a start pattern that is one letter short and a lone "<LDB>", neither of
        // which may open a document.
        std::vector<std::string> args = {"--junk", "noise <?xm <LDB>", "--chunk", c.chunk};
        for (size_t i = 0; i < c.files.size(); ++i) {
            args.push_back("--push");
            args.push_back(file("push" + std::to_string(i), c.files[i]));
        }
        startDaemon(args);
        QRNLDB_SOCKET_T *listener = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Listener);
        testing::internal::CaptureStderr();
        ASSERT_EQ(QRNLDB_SOCKET_T_listener_register_for_notification(listener, nullptr), 0);
        std::vector<std::string> received;
        char *xml = nullptr;
        // Stops at the expected number or at the first wait that fails, so a missing document
        // costs one 20-second timeout and then shows in the size check.
        while (received.size() < c.documents.size() && QRNLDB_SOCKET_T_listener_wait(listener, 20000, &xml) == 0) {
            received.emplace_back(xml);
            // The caller owns the text handed out by a successful wait.
            free(xml);
        }
        // Deleted before the captured output is fetched, so that what the listener prints up to
        // its end is included.
        QRNLDB_SOCKET_T_delete(listener);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(received.size(), c.documents.size()) << c.what;
        // A document is delivered up to its closing tag, without the line feed that ends the
        // pushed text, so it is added back for the comparison.
        for (size_t i = 0; i < received.size() && i < c.documents.size(); ++i)
            EXPECT_EQ(received[i] + "\n", c.documents[i]) << c.what << " " << i;
        if (std::string(c.what).find("oversized") != std::string::npos) {
            EXPECT_NE(out.find("was dropped"), std::string::npos) << out;
        }
        // The next case starts a daemon on the same fixed socket path and port, so this one has to
        // be gone first.
        stopDaemon();
    }
}

// The daemon closes after each push, so getting the same document twice proves that the listener
// connected again by itself.
TEST_F(DaemonTest, ListenerReconnectsAfterTheDaemonCloses)
{
    const std::string one = document("one");
    startDaemon({"--push", file("one", one), "--close-after-push"});
    QRNLDB_SOCKET_T *listener = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Listener);
    ASSERT_EQ(QRNLDB_SOCKET_T_listener_register_for_notification(listener, "f"), 0);
    for (int i = 0; i < 2; ++i) {
        char *xml = nullptr;
        ASSERT_EQ(QRNLDB_SOCKET_T_listener_wait(listener, 10000, &xml), 0) << i;
        EXPECT_EQ(std::string(xml) + "\n", one);
        free(xml);
    }
    // Documents still queued when the listener goes are reported.
    ASSERT_TRUE(eventually([&] {
        // The semaphore counts the documents waiting to be fetched. Deleting before it is above 0
        // would leave nothing to report.
        int n = 0;
        sem_getvalue(&listener->semaphore, &n);
        return n > 0;
    }));
    testing::internal::CaptureStderr();
    QRNLDB_SOCKET_T_delete(listener);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QRNLDB_SOCKET_LISTENER_T_thread_free: "), std::string::npos);
}

// Registration succeeds without a daemon; only the wait shows that nothing comes.
TEST_F(DaemonTest, ListenerWithoutDaemonWaitsInVainAndStopsPromptly)
{
    QRNLDB_SOCKET_T *listener = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Listener);
    ASSERT_EQ(QRNLDB_SOCKET_T_listener_register_for_notification(listener, nullptr), 0);
    char *xml = nullptr;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QRNLDB_SOCKET_T_listener_wait(listener, 1500, &xml), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms for clock differences; the upper one is wide enough for a
    // loaded machine.
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 6000ms);
    EXPECT_EQ(xml, nullptr);
    EXPECT_EQ(lastError(), std::string("Syscall (sem_timedwait: ") + std::strerror(ETIMEDOUT) + ")");
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(QRNLDB_SOCKET_T_delete(listener), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);  // well under a drain
}

// Sends a record through the whole path, from structure to daemon capture and back into a record
// list, and checks the values that serialization adds, such as the priority and error code.
TEST_F(DaemonTest, PostedMakerRecordsReadBackFromTheDaemon)
{
    startDaemon({});
    QRNLDB_SOCKET_T *logger = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Logger);
    ASSERT_NE(logger, nullptr);
    QUORIN_SensorStatus sensor;
    QUORIN_SensorStatus_init(&sensor);
    sensor.Sensor = strdup("temp");
    sensor.Group = strdup("cpu");
    sensor.Value = strdup("41.5");
    sensor.record.device_source_id = strdup("dev");
    EXPECT_EQ(QUORIN_RECORD_post(logger, &sensor.record), 0);
    QUORIN_SensorStatus_free(&sensor);
    QUORIN_SensorStatus_init(&sensor);
    // The structure was only initialised, so its required texts are missing. The refusal must
    // leave nothing in the queue, or the capture would hold more than the one document.
    EXPECT_EQ(QUORIN_RECORD_post(logger, &sensor.record), -1);  // incomplete: nothing posted
    QUORIN_SensorStatus_free(&sensor);
    QRNLDB_SOCKET_T_delete(logger);

    char *name = nullptr;
    LDB_RECORD_LIST *records = capturedDocument(&name);
    EXPECT_STREQ(name, "Quorin");
    LDB_RECORD_LIST *r = LDB_RECORD_LIST_first(records);
    ASSERT_NE(r, records);
    // The list is circular: the successor of the only record is the list head.
    EXPECT_EQ(LDB_RECORD_LIST_next(r), records);
    EXPECT_STREQ(r->event_subtype->name, "SensorStatus");
    EXPECT_STREQ(r->priority->name, "Information");
    EXPECT_STREQ(r->errcode, "DCP-I030626");
    EXPECT_STREQ(r->device_source_id, "dev");
    LDB_PROPERTY_LIST *value = LDB_PROPERTY_LIST_get(r->properties, "Value");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value->type->name, "xsi:type=\"double\"");
    EXPECT_STREQ(value->value, "41.5");
    free(name);
    LDB_RECORD_LIST_delete(records);
}

// The same round trip for the other record family, read back into a structure rather than compared
// as properties.
TEST_F(DaemonTest, PostedSecurityRecordsReadBackFromTheDaemon)
{
    startDaemon({});
    QRNLDB_SOCKET_T *logger = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Logger);
    ASSERT_NE(logger, nullptr);
    SMPTE_SPBClockAdjust adjust;
    SMPTE_SPBClockAdjust_init(&adjust);
    adjust.AuthId = strdup("op");
    adjust.TimeOffset = -300;
    adjust.record.timestamp = 4242;
    EXPECT_EQ(SMPTE_RECORD_post(logger, &adjust.record), 0);
    QRNLDB_SOCKET_T_delete(logger);
    char *name = nullptr;
    LDB_RECORD_LIST *records = capturedDocument(&name);
    EXPECT_STREQ(name, "SMPTE");
    SMPTE_RECORD_ANY back;
    // SMPTE_RECORD_ANY has room for whichever subtype is found. The subtype is checked before the
    // matching member is read.
    ASSERT_NE(SMPTE_RECORD_deserialize(&back.record, LDB_RECORD_LIST_first(records)), nullptr);
    EXPECT_EQ(back.record.subtype, uint32_t(SMPTE_SUBTYPE_SPBClockAdjust));
    EXPECT_EQ(back.record.timestamp, 4242);
    EXPECT_STREQ(back.SPBClockAdjust.AuthId, "op");
    EXPECT_EQ(back.SPBClockAdjust.TimeOffset, -300);
    // The structure read back is released according to its subtype; it holds its own texts, apart
    // from those of adjust.
    SMPTE_RECORD_free_type(&back.record);
    SMPTE_SPBClockAdjust_free(&adjust);
    free(name);
    LDB_RECORD_LIST_delete(records);
}
