// captionctl against caption-sim on the fixed ports, inside the sandbox.
#include "smpte_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <fstream>
#include <vector>

#include "test_process.h"

namespace {

using Process = testsupport::ChildProcess;
using testsupport::lines;
using testsupport::readFile;

const int RUN_WAIT_MS = 10000;   // bound on waiting for a program's end
const int START_WAIT_MS = 5000;  // bound on waiting for caption-sim to listen

// Log lines without their time stamps.
std::vector<std::string> untimed(const std::string &text)
{
    static const std::regex stamp(R"(^\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] )");
    std::vector<std::string> out;
    for (const auto &l : lines(text)) {
        std::smatch m;
        // A line without a stamp is marked and kept, so that it breaks a comparison visibly
        // instead of vanishing.
        out.push_back(std::regex_search(l, m, stamp) ? std::string(m.suffix()) : "UNSTAMPED " + l);
    }
    return out;
}

// "<size>,NAM,<payload><checksum>\r\n" with a checksum that verifies.
std::string command(const std::string &body)
{
    // The 4 are the two checksum digits and the line end, which the size counts too: ",INF," has 5
    // bytes and gives 9.
    std::string head = std::to_string(body.size() + 4) + body;
    unsigned sum = 0;
    // The sum runs over the size digits as well as the body. For "9,INF," it is 366, or 0x16E.
    // Unsigned bytes keep values from 0x80 up from being subtracted.
    for (unsigned char c : head)
        sum += c;
    char tail[8];
    // The mask keeps the field at two digits, as the size has already promised: 0x16E becomes 6E.
    snprintf(tail, sizeof(tail), "%02X\r\n", sum & 0xff);
    return head + tail;
}

// Looked for as one piece, so any change to a word, tab or line end of the program's help has to
// be made here too.
const std::string kUsage =
    "\ncaptionctl version 1.0\n--\nCaptionctl receives and displays subtitles from remote server.\n"
    "usage: captionctl.out [-i <ip>] [-h]  in default_cc closed caption mode\n"
    "usage: captionctl.out [-i <ip>] [-h] [-rwc] in rwc_cc closed caption mode\n"
    "usage: captionctl.out [-i <ip>] [-h] [-smpte] in smpte closed caption mode\n"
    "\t-i | --ip: \tIP address of the closed caption server.\n\t-h | --help: \tprint help message.\n";

TEST(CaptionctlOptions, UsageAndExitStatuses)
{
    struct Case {
        std::vector<std::string> args;
        // 255 is how a return of -1 appears, because an exit status keeps the low 8 bits. A bad
        // address and a refused connection end with 0 all the same.
        int status;
        bool usage;
    };
    const Case cases[] = {
        {{"-h"}, 0, true},
        {{"--help"}, 0, true},
        {{}, 0, true},                       // no address: no connection
        {{"-v", "-v", "-s", "x", "-l", "3", "-hf"}, 0, true},
        {{"-i"}, 255, true},                 // a value option last
        {{"-l"}, 255, true},
        {{"--serial"}, 255, true},
        {{"-x"}, 255, true},
        {{"word"}, 255, true},
        {{"-i", "not-an-address"}, 0, true},  // inet_aton() failed
        {{"-i", "127.0.0.1"}, 0, true},       // nobody listens: connect() failed
    };
    for (const auto &c : cases) {
        Process p(CAPTIONCTL_PATH, c.args);
        EXPECT_EQ(p.wait(RUN_WAIT_MS), c.status) << testing::PrintToString(c.args);
        std::string out = p.out();
        EXPECT_NE(out.find(kUsage), std::string::npos) << testing::PrintToString(c.args) << out;
    }
    Process bad(CAPTIONCTL_PATH, {"-i", "999.1.1.1"});
    bad.wait(RUN_WAIT_MS);
    // The first line is the one that matters: the reason is logged before the usage text.
    EXPECT_EQ(untimed(bad.out())[0], "[Error  ] inet_aton() failed.");
    Process refused(CAPTIONCTL_PATH, {"-i", "127.0.0.1", "-rwc"});
    refused.wait(RUN_WAIT_MS);
    EXPECT_EQ(untimed(refused.out())[0], "[Error  ] connect() failed.");
}

// The server's commands as one stream, cut in several ways: the same lines whatever the cut. A
// head that cannot start a command is dropped up to its comma (or 24 bytes without one), and a
// command still cut short when the server closes is reported then.
TEST(CaptionctlDefault, CommandsAreShownAlikeHoweverTheStreamIsCut)
{
    struct Row {
        std::string chunk;
        std::vector<std::string> shown;
    };
    const std::string inf = "9,INF,6E\r\n";
    const std::string ccp = command(
        ",CCP,<Subtitle TimeIn=\"00:00:01:00\" TimeOut=\"00:00:02:00\"><Text a=\"1\">Hello</Text>"
        "<Text b=\"2\">World</Text><TimeNow>10:00:00:00</TimeNow><ReelOffset>12</ReelOffset>");
    const std::string invalid = "[Error  ] Invalid command format.";
    // Each row pairs bytes with the lines they cause. A wrong checksum is reported with both
    // values, and a closing question mark does without one. "9,INF" has to stay last: its size
    // promises 1 + 9 = 10 bytes, and only the close of the connection shows that the other 5 will
    // not come.
    const std::vector<Row> rows = {
        {inf, {"[Info   ] INF command received"}},
        {"9,INF,6F\r\n", {"[Error  ] Invalid command checksum (recv: 0x6f, comp: 0x6e)."}},
        {"9,INF,zzz?", {"[Info   ] INF command received"}},
        {inf + inf, {"[Info   ] INF command received", "[Info   ] INF command received"}},
        {ccp,
         {"[Info   ] CCP: 'Hello World'; Timein: '00:00:01:00\" '; Timeout: '00:00:02:00\"' Timenow: "
          "'10:00:00:00' ReelOffset: '12' ."}},
        {command(",CLR,10:20:30:400"), {"[Info   ] CLR Timenow: '10:20:30:400'."}},
        {"9,XYZ,abc?", {"[Info   ] Unkown command received: '9,XYZ,abc?'."}},
        {"0," + inf, {invalid, "[Info   ] INF command received"}},
        {"-3," + inf, {invalid, "[Info   ] INF command received"}},
        {"1," + inf, {invalid, "[Info   ] INF command received"}},
        {"no comma in these 24 byt" + inf, {invalid, "[Info   ] INF command received"}},
        // A run of dropped bytes is reported once; a line end in it is where the next command may start.
        {"0,-3,x," + inf, {invalid, "[Info   ] INF command received"}},
        {"junk\r\n" + inf, {invalid, "[Info   ] INF command received"}},
        {"6,CLR,?", {"[Info   ] CLR Timenow: '(null)'."}},
        // A zero byte in a caption text is one byte of it like any other, shown escaped.
        {std::string("21,CCP,<Text>a\0b</Text?", 23),
         {"[Info   ] CCP: 'a\\x00b'; Timein: '(null)'; Timeout: '(null)' Timenow: '(null)' ReelOffset: '(null)' ."}},
        {"9,INF", {"[Error  ] Buffer underrun 5 < 10 expected."}},
    };
    std::string stream;
    std::vector<std::string> byRow;
    // Built once from the rows and compared with each cut, so the client's output cannot depend on
    // where a receive ends.
    std::vector<std::string> expected{"[Info   ] Connected to 127.0.0.1:14200."};
    for (const auto &r : rows) {
        stream += r.chunk;
        byRow.push_back(r.chunk);
        expected.insert(expected.end(), r.shown.begin(), r.shown.end());
    }
    expected.push_back("[Info   ] Connection failed, exit.");
    // Each byte becomes two hex digits behind a "hex:" mark, the form in which caption-sim is
    // handed arbitrary bytes.
    auto hexOf = [](const std::string &bytes) {
        std::string out = "hex:";
        char two[3];
        for (unsigned char c : bytes) {
            snprintf(two, sizeof(two), "%02x", c);
            out += two;
        }
        return out;
    };
    std::vector<std::string> single, cutInHeads, pairs;
    for (auto &row : byRow)
        row = hexOf(row);  // an argument cannot carry a zero byte
    for (char c : stream)
        single.push_back(hexOf(std::string(1, c)));
    for (const auto &r : rows) {
        // The cuts fall inside the size or the name: "21,CCP" arrives as "2", "1," and the rest. A
        // row must have at least 3 bytes, or the last substr() would throw.
        cutInHeads.push_back(hexOf(r.chunk.substr(0, 1)));
        cutInHeads.push_back(hexOf(r.chunk.substr(1, 2)));
        cutInHeads.push_back(hexOf(r.chunk.substr(3)));
    }
    for (size_t i = 0; i < rows.size(); i += 2)
        pairs.push_back(hexOf(rows[i].chunk + (i + 1 < rows.size() ? rows[i + 1].chunk : "")));
    const std::vector<std::pair<std::string, std::vector<std::string>>> cuts = {
        {"one row a piece", byRow},
        {"all in one piece", {hexOf(stream)}},
        {"two rows a piece", pairs},
        {"each row cut after 1 and 3 bytes", cutInHeads},
        {"one byte at a time", single},
    };
    for (const auto &[name, pieces] : cuts) {
        // The total sending time grows with the number of pieces, while the client's end is
        // awaited for no longer than RUN_WAIT_MS, so a long list gets the smaller gap.
        std::vector<std::string> args{"send", "--listen", "127.0.0.1:14200", "--gap", pieces.size() > 100 ? "1" : "20"};
        args.insert(args.end(), pieces.begin(), pieces.end());
        Process server(CAPTION_SIM_PATH, args);
        // The client must not start before this: with nobody listening it logs that connect()
        // failed and ends.
        ASSERT_TRUE(server.waitForErr("listening", START_WAIT_MS));
        Process client(CAPTIONCTL_PATH, {"-i", "127.0.0.1"});
        EXPECT_EQ(client.wait(RUN_WAIT_MS), 0) << name;
        EXPECT_EQ(untimed(client.out()), expected) << name;
    }
}

// The largest command there is, of size 65,536, comes in many receives and is shown once, whole;
// one byte longer it is refused, reported once however many receives it spans. Either way the
// command after it is read from its own first byte.
TEST(CaptionctlDefault, LargestCommandAcrossManyReceives)
{
    for (size_t size : {65536, 65537}) {
        // 11 bytes before the text, 7 after it and the 4 of the checksum field make 22, so the
        // command comes out at exactly the wanted size.
        const std::string text(size - 22, 'x');  // ",CCP,<Text>", "</Text>" and the checksum field
        const std::string big = command(",CCP,<Text>" + text + "</Text>");
        // Guards the arithmetic above: were the size off by one, the limit would no longer be what
        // is tried.
        ASSERT_EQ(big.substr(0, 6), std::to_string(size) + ",");
        const std::string stream = big + "9,INF,6E\r\n";
        std::vector<std::string> args{"send", "--listen", "127.0.0.1:14200", "--gap", "1"};
        // With its size digits and the INF command behind it the stream is a little over 65,536
        // bytes, so it goes out in 33 pieces, the last one very short.
        for (size_t at = 0; at < stream.size(); at += 2048) {
            std::string hex = "hex:";
            char two[3];
            // The temporary string lives until the loop ends, because a range-for keeps hold of
            // the value it runs over.
            for (unsigned char c : stream.substr(at, 2048)) {
                snprintf(two, sizeof(two), "%02x", c);
                hex += two;
            }
            args.push_back(hex);
        }
        Process server(CAPTION_SIM_PATH, args);
        ASSERT_TRUE(server.waitForErr("listening", START_WAIT_MS));
        Process client(CAPTIONCTL_PATH, {"-i", "127.0.0.1"});
        EXPECT_EQ(client.wait(RUN_WAIT_MS), 0);
        const std::string shown =
            size == 65536
                ? "[Info   ] CCP: '" + text + "'; Timein: '(null)'; Timeout: '(null)' Timenow: '(null)' ReelOffset: '(null)' ."
                : "[Error  ] Invalid command format.";
        // The INF line is expected for both sizes. For the refused one it shows that the whole
        // oversized command was skipped and none of its x bytes were taken for a new head.
        const std::vector<std::string> want = {"[Info   ] Connected to 127.0.0.1:14200.", shown,
                                               "[Info   ] INF command received", "[Info   ] Connection failed, exit."};
        std::vector<std::string> got = untimed(client.out());
        // A plain comparison with the line count as message, because EXPECT_EQ would print texts
        // of some 65,000 characters on failure.
        EXPECT_TRUE(got == want) << size << ": " << got.size() << " lines";
    }
}

TEST(CaptionctlDefault, VerboseShowsTheRawReceive)
{
    // The backslashes are doubled, so the argument holds the characters \r\n as written, and
    // caption-sim turns them into the line end that shows up escaped below.
    Process server(CAPTION_SIM_PATH, {"send", "--listen", "127.0.0.1:14200", "9,INF,6E\\r\\n"});
    ASSERT_TRUE(server.waitForErr("listening", START_WAIT_MS));
    Process client(CAPTIONCTL_PATH, {"-v", "-i", "127.0.0.1"});
    EXPECT_EQ(client.wait(RUN_WAIT_MS), 0);
    std::vector<std::string> got = lines(client.out());
    // The receive's line end is the peer's: shown escaped, on the RAW line itself.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(untimed({got[1]})[0], "[Info   ] RAW: '9,INF,6E\\x0d\\x0a'");
    // RAW is followed by a blank line of its own, which makes five lines together with those for
    // the connection, the command and the close.
    EXPECT_EQ(got[2], "");
    EXPECT_EQ(untimed({got[3]})[0], "[Info   ] INF command received");
}

TEST(CaptionctlRwc, RecordsAndTheirDump)
{
    std::string records(400, 'r');
    // Each record's second byte sets its number: ' ' gives 0, '!' gives 1 and '#' gives 3. The
    // records start at 0, 153 and 306, and the skipped 2 shows that the number is read and not
    // counted.
    records[1] = ' ';
    records[154] = '!';
    records[307] = '#';
    Process server(CAPTION_SIM_PATH, {"send", "--listen", "127.0.0.1:14210", records});
    ASSERT_TRUE(server.waitForErr("listening", START_WAIT_MS));
    Process client(CAPTIONCTL_PATH, {"-rwc", "-v", "-i", "127.0.0.1"});
    EXPECT_EQ(client.wait(RUN_WAIT_MS), 0);
    std::vector<std::string> got = lines(client.out());
    // Connected, then three records of 10, 10 and 6 dump lines, then the close.
    ASSERT_EQ(got.size(), 1u + 11u + 11u + 7u + 1u);
    // The record lines sit at 1, 12 and 23, since a full record takes eleven lines: its own and
    // ten of dump.
    EXPECT_EQ(untimed({got[1]})[0], "[Info   ] CC(0): '" + records.substr(0, 153) + "'.");
    EXPECT_EQ(untimed({got[12]})[0], "[Info   ] CC(1): '" + records.substr(153, 153) + "'.");
    EXPECT_EQ(untimed({got[23]})[0], "[Info   ] CC(3): '" + records.substr(306) + "'.");
    // The last record has 94 bytes, five full dump lines and 14 bytes more, so its sixth line
    // starts at 80, or 0x50, and is padded by two.
    EXPECT_EQ(got[29], "\t\t0050: 72 72 72 72-72 72 72 72-72 72 72 72-72 72       ; rrrrrrrrrrrrrr  ");
}

// Records that TCP cuts anywhere are shown whole, each once; what is left at the close is shown
// as the last record.
TEST(CaptionctlRwc, RecordsCutAnywhereAreShownWhole)
{
    std::string records(400, 'r');
    records[1] = ' ';
    records[154] = '!';
    records[307] = '#';
    // The first set cuts inside records. The second parts a first byte from the number byte behind
    // it, at the first and the third record. The last cuts exactly between records, where nothing
    // should be held back or joined.
    const std::vector<std::vector<std::string>> cuts = {
        {records.substr(0, 100), records.substr(100, 100), records.substr(200)},
        {records.substr(0, 1), records.substr(1, 305), records.substr(306, 1), records.substr(307)},
        {records.substr(0, 153), records.substr(153, 153), records.substr(306)},
    };
    for (const auto &pieces : cuts) {
        std::vector<std::string> args{"send", "--listen", "127.0.0.1:14210", "--gap", "20"};
        args.insert(args.end(), pieces.begin(), pieces.end());
        Process server(CAPTION_SIM_PATH, args);
        ASSERT_TRUE(server.waitForErr("listening", START_WAIT_MS));
        Process client(CAPTIONCTL_PATH, {"-rwc", "-i", "127.0.0.1"});
        EXPECT_EQ(client.wait(RUN_WAIT_MS), 0);
        // The 94 bytes at the end never grow to a full record, so they can be shown only once the
        // connection closes, ahead of the closing line.
        EXPECT_EQ(untimed(client.out()), (std::vector<std::string>{
                                              "[Info   ] Connected to 127.0.0.1:14210.",
                                              "[Info   ] CC(0): '" + records.substr(0, 153) + "'.",
                                              "[Info   ] CC(1): '" + records.substr(153, 153) + "'.",
                                              "[Info   ] CC(3): '" + records.substr(306) + "'.",
                                              "[Info   ] Connection failed, exit.",
                                          }))
            << pieces.size() << " pieces, the first of " << pieces[0].size() << " bytes";
    }
}

// A builder's failure, -1, gives an empty string here, because the loop does not run at all.
std::string hex(const uint8_t *data, int n)
{
    std::string out;
    char two[3];
    for (int i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), "%02x", data[i]);
        out += two;
    }
    return out;
}

TEST(CaptionctlSmpte, AnswersThePeersRequests)
{
    // Shared by all requests: add() turns the bytes into text at once, so the next build may
    // overwrite them.
    uint8_t b[256];
    std::string script;
    // The builder call in the argument runs before the body, so the buffer is already filled when
    // hex() reads it.
    auto add = [&](const char *verb, int n) { script += std::string(verb) + " " + hex(b, n) + "\n"; };
    add("send", smpte_build_announce_request(b, sizeof(b), 7, "hello"));
    // One status request goes before SET_LOCATION and one after it, to show that the location
    // changes the answer from 0 to 10.
    add("send", smpte_build_get_status_request(b, sizeof(b), 8));
    add("send", smpte_build_set_location_request(b, sizeof(b), 9, 77, "reel 1"));
    add("send", smpte_build_get_status_request(b, sizeof(b), 10));
    add("send", smpte_build_new_lease_request(b, sizeof(b), 11, 30));
    add("send", smpte_build_terminate_lease_request(b, sizeof(b), 12));
    smpte_build_get_status_request(b, sizeof(b), 13);
    // Overwrites the 0x83 after the key. Only the 20 bytes of key and length are sent, without the
    // identifier. The client goes on reading right behind them, so the valid request that follows
    // is still understood.
    b[16] = 0x00;
    add("send", 20);
    add("send", smpte_build_update_timeline_request(b, sizeof(b), 14, 77, 4800, 24, 1, nullptr));
    {
        // The unnamed stream is closed at the end of the statement, so the script is complete on
        // disk before caption-sim is started.
        std::ofstream("/tmp/script") << script;
    }
    Process server(CAPTION_SIM_PATH,
                   {"smpte", "--listen", "127.0.0.1:4170", "--script", "/tmp/script", "--log", "/tmp/sim.log",
                    "--timeout", "300"});
    ASSERT_TRUE(server.waitForErr("listening", START_WAIT_MS));
    Process client(CAPTIONCTL_PATH, {"-smpte", "-i", "127.0.0.1"});
    // The server ends first, when its script is done, and its going away is what ends the client.
    // In this mode the client then exits with 255, whereas the text and record modes end with 0.
    EXPECT_EQ(server.wait(RUN_WAIT_MS), 0);
    EXPECT_EQ(client.wait(RUN_WAIT_MS), 255);

    std::vector<std::string> log = lines(readFile("/tmp/sim.log"));
    // One line for each of the eight messages sent, including those that get no answer.
    ASSERT_EQ(log.size(), 8u);
    // ANNOUNCE: 47 bytes with our clock's time and the description "test".
    std::regex announce("response 47 060e2b340205010102070202010000008300001b00000007"
                        "([0-9a-f]{16})8300000574657374000083000001" "00");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log[0], m, announce)) << log[0];
    long long t = std::stoll(m[1].str(), nullptr, 16);
    // The time was stamped while the programs ran, so it may lie some seconds back.
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(time(nullptr)), 10);
    EXPECT_EQ(log[1].substr(0, 12), "response 30 ") << "status 0 before any SET_LOCATION";
    EXPECT_EQ(log[2].substr(0, 12), "response 30 ");
    // The length 0x14 is 20: 4 of identifier, 1 of status 0x0a, 4 of text length and the 11 of
    // "Processing" with its zero byte.
    EXPECT_EQ(log[3], "response 40 060e2b3402050101020702020500000083000014"
                      "0000000a0a8300000b50726f63657373696e6700");
    EXPECT_EQ(log[4].substr(0, 12), "response 30 ");
    EXPECT_EQ(log[5], "no response") << "TERMINATE_LEASE";
    EXPECT_EQ(log[6], "no response") << "no 0x83";
    EXPECT_EQ(log[7].substr(0, 12), "response 30 ");

    std::vector<std::string> out = untimed(client.out());
    // Lines about requests carry no time stamp, so they are compared as printed, and only the
    // connection line goes through untimed().
    std::vector<std::string> printed = lines(client.out());
    // The connection and six requests. TERMINATE_LEASE and the message without 0x83 leave nothing
    // on standard output.
    ASSERT_EQ(printed.size(), 7u);
    EXPECT_EQ(out[0], "[Info   ] Connected to 127.0.0.1:4170.");
    // The time between these two pieces changes from run to run, so only the text around it is
    // compared.
    EXPECT_NE(printed[1].find("  ANNOUNCE( time:"), std::string::npos);
    EXPECT_NE(printed[1].find(", desc:'hello')"), std::string::npos);
    EXPECT_EQ(printed[2], "  GET_STATUS() = 0");
    EXPECT_EQ(printed[3], "  SET_LOCATION( 77, 'reel 1')");
    EXPECT_EQ(printed[4], "  GET_STATUS() = 10");
    EXPECT_EQ(printed[5], "  NEW_LEASE(30 seconds)");
    EXPECT_EQ(printed[6], "  UPDATE_TIMELINE( 77, 4800, 24/1)");
    std::string err = client.err();
    // These messages go to standard error and are looked for one by one, so their order is not
    // tested.
    EXPECT_NE(err.find("[error] Unknown request\n"), std::string::npos);
    EXPECT_NE(err.find("[error] missing expected byte 0x83\n"), std::string::npos);
    EXPECT_NE(err.find("[error] remote smpte peer disconnected\n"), std::string::npos);
}

}  // namespace
