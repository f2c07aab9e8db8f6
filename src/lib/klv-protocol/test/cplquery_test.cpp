// cplquery against the scripted KLV server on 127.0.0.1:11730 (runs in the sandbox).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "fake_klv_server.h"
#include "klv/klv_catalogue.h"
#include "test_process.h"

namespace {

using namespace klvtest;
using testsupport::RunResult;
using testsupport::runProgram;

// The limit for ordinary runs. The silent-server test passes its own 1500 ms, because there the
// limit is meant to run out.
constexpr int TIMEOUT_MS = 20000;
const char *const USAGE =
    "This program retrieves list of available CPLs on the system\n"
    "Usage: \n"
    "-h --help       prints this help\n"
    "-a --address    KLV server address\n";
const char *const COMM_FAILED = "getCPLList: KLV server communication failed\n";

// Builds the line expected for composition i: the index, a tab, then the 16 id bytes in hex,
// grouped 4-2-2-2-6. Four digits is a minimum width, so index 10000 takes five. Even a ten-digit
// index needs only 50 bytes with the terminator, which fits the buffer of 64.
std::string expectedLine(uint32_t i)
{
    uint8_t id[16];
    FakeKlvServer::compositionId(i, id);
    char line[64];
    std::snprintf(line, sizeof(line),
                  "%04u:\t%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x\n", i, id[0], id[1],
                  id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return line;
}

std::string expectedList(uint32_t n)
{
    std::string s;
    for (uint32_t i = 0; i < n; ++i)
        s += expectedLine(i);
    return s;
}

RunResult cplquery(const std::vector<std::string> &args, int timeoutMs = TIMEOUT_MS)
{
    return runProgram(CPLQUERY_PATH, args, timeoutMs);
}

TEST(KlvCplquery, OptionsWithoutAServer)
{
    // Without arguments the program exits 0 and prints nothing, not even the usage text.
    RunResult none = cplquery({});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "");

    RunResult help = cplquery({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, USAGE);
    RunResult longHelp = cplquery({"--help"});
    EXPECT_EQ(longHelp.out, USAGE);

    // A bare "-a" lacks its value and must end in the same message and status as an option that
    // does not exist.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-x"}, {"--bogus"}, {"-a"}}) {
        RunResult bad = cplquery(args);
        EXPECT_EQ(bad.status, 1) << args[0];
        EXPECT_EQ(bad.err, "Unrecognized option\n") << args[0];
    }

    // No FakeKlvServer lives in this test, so the connection is refused. The case fails if
    // something else listens on the port.
    RunResult refused = cplquery({"-a", "127.0.0.1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "klvsrv_connect: connect error: Connection refused\nConnection with the server failed\n");

    // The .invalid domain is reserved and never resolves. The resolver's own wording can differ
    // between systems, so only the start of the text and the closing line are compared; rfind with
    // position 0 is a starts-with check.
    RunResult unresolvable = cplquery({"-a", "no-such-host.invalid"});
    EXPECT_EQ(unresolvable.status, 1);
    EXPECT_EQ(unresolvable.err.rfind("klvsrv_connect: getaddrinfo error ", 0), 0u) << unresolvable.err;
    EXPECT_NE(unresolvable.err.find("\nConnection with the server failed\n"), std::string::npos);
}

TEST(KlvCplquery, ListsCompositionsAndSendsTheExpectedFirstRequest)
{
    FakeKlvServer server(Script::List, 3);
    RunResult r = cplquery({"-a", "127.0.0.1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expectedList(3));
    // Pins expectedLine itself to a literal, so that a mistake in the helper cannot silently shift
    // what the other comparisons expect.
    EXPECT_EQ(expectedLine(0), "0000:\t00000000-a4a5-a6a7-a8a9-aaabacadaeaf\n");

    // A 16-byte key, 0x83 announcing three length bytes, the length 4, then the sequence number 1.
    // It is 1 because each run is a new process that starts counting afresh.
    std::vector<uint8_t> expected = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01,
                                     0x01, 0x01, 0x01, 0x00, 0x83, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(server.firstRequest(), expected);

    // Help does not end the run: the usage text comes first, then the list is still fetched and
    // printed.
    RunResult both = cplquery({"-h", "--address", "localhost"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, std::string(USAGE) + expectedList(3));

    RunResult later = cplquery({"-a", "203.0.113.1", "-a", "127.0.0.1"});  // the later -a holds
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.out, expectedList(3));
}

TEST(KlvCplquery, EmptyLargeAndTrickledLists)
{
    {
        FakeKlvServer server(Script::List, 0);
        RunResult r = cplquery({"-a", "127.0.0.1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    {
        // One entry more than four digits can number: the last index is 10000, and its id starts
        // with 00002710, which is 10000 in hex.
        FakeKlvServer server(Script::List, 10001);
        RunResult r = cplquery({"-a", "127.0.0.1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expectedList(10001));
        EXPECT_NE(r.out.find("\n10000:\t00002710-"), std::string::npos);
    }
    {
        FakeKlvServer server(Script::Trickle, 5);
        RunResult r = cplquery({"-a", "127.0.0.1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expectedList(5));
    }
}

TEST(KlvCplquery, FailedExchangesPrintTheirMessagesAndExitOne)
{
    // The messages of a case are joined in order and compared with the whole of stderr, so an
    // extra, missing or reordered line fails the case.
    struct Case {
        const char *name;
        Script script;
        std::vector<std::string> messages;
    } cases[] = {
        {"status 1", Script::StatusFailed, {COMM_FAILED}},
        {"wrong sequence", Script::WrongSequence, {COMM_FAILED}},
        {"wrong key", Script::WrongKey, {"ERROR: Unexpected reply ID\n", COMM_FAILED}},
        {"unknown key",
         Script::UnknownKey,
         {"ERROR: Unknown protocol UL key: 06 0e 2b 34 02 05 01 0a 0e 10 01 01 01 7e 02 00\n",
          "ERROR: FAILED - message decoding (error = 3)\n", COMM_FAILED}},
        {"bad length byte",
         Script::BadLength,
         {"ERROR: Failed to read KLV length\n", "ERROR: Unexpected reply ID\n", COMM_FAILED}},
        {"closed mid-reply",
         Script::CloseMidReply,
         {"ERROR: IOHandlerRead() FAILED - Read failure\n", "ERROR: FAILED - message decoding (error = 1)\n",
          COMM_FAILED}},
        {"closed without a reply",
         Script::CloseAtOnce,
         {"ERROR: IOHandlerRead() FAILED - Read failure\n", "ERROR: FAILED - message decoding (error = 1)\n",
          COMM_FAILED}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every server uses the same port, so each one is scoped to a single pass and destroyed
        // before the next is constructed.
        FakeKlvServer server(c.script, 2);
        RunResult r = cplquery({"-a", "127.0.0.1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string expected;
        for (const auto &m : c.messages)
            expected += m;
        EXPECT_EQ(r.err, expected);
    }
}

TEST(KlvCplquery, SilentServerBlocksTheClient)
{
    FakeKlvServer server(Script::Silence, 2);
    // Here the timeout is the passing result: the client waits for its reply without giving up
    // within 1500 ms.
    RunResult r = cplquery({"-a", "127.0.0.1"}, 1500);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The full request of 24 bytes (16 key, 4 length, 4 sequence) had arrived, so the client was
    // stuck waiting for the reply and not while connecting or sending.
    EXPECT_EQ(server.firstRequest().size(), 24u);
}

}  // namespace
