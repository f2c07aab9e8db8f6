// The output-feed configuration over real properties documents, and the programme list of
// feed 10 on real format contexts.
#include "MediaStreams/OutputFeedConfig.h"
#include "MediaStreams/StreamEngine.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "capture.h"
#include "engine_test_support.h"
#include "test_files.h"
#include "test_process.h"
#include "utils/console_log.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <csignal>
#include <functional>
#include <regex>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using testsupport::readFile;

const std::string DIR3 = "/quorin/etc/conf/feeds/out/3";
const std::string PROPERTIES = DIR3 + "/properties.xml";

void putProperties(const std::string &text, time_t seconds)
{
    ASSERT_EQ(system(("mkdir -p " + DIR3).c_str()), 0);
    std::ofstream(PROPERTIES) << text;
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    utimes(PROPERTIES.c_str(), times);
}

// The document element hangs below the declaration: every line after it is indented once more.
std::string underDeclaration(const std::string &text)
{
    std::string out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (start > 0)
            out += "  ";
        out += text.substr(start, end - start + 1);
    }
    return out;
}

const char *const DOCUMENT = R"(<?xml version="1.0"?>
<Feeds><OutputFeed><properties>
  <name>out 3</name><inputFeedId> 12 </inputFeedId>
  <pidFilterList>
    <pidFilter><type>Audio</type><pid>68</pid></pidFilter>
    <pidFilter><type>Video</type><pid>256</pid></pidFilter>
    <pidFilter><type>audio</type><x><pid>69</pid></x></pidFilter>
    <pidFilter><type>psi</type><pid>0</pid></pidFilter>
    <pidFilter><type>Data</type><pid>300</pid></pidFilter>
    <pidFilter><type></type><pid>301</pid></pidFilter>
    <pidFilter><pid>302</pid></pidFilter>
  </pidFilterList>
</properties></OutputFeed></Feeds>
)";

class OutputFeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        OutputFeedConfig::instance().clear();
        unlink(PROPERTIES.c_str());
    }
    OutputFeedConfig &config = OutputFeedConfig::instance();
};

TEST_F(OutputFeed, WithoutOutputFeedNothingIsRead)
{
    putProperties(DOCUMENT, 1000);
    config.reload();
    EXPECT_FALSE(config.changed());
    EXPECT_FALSE(config.feedMode());
    for (int kind = 0; kind <= 4; ++kind)
        EXPECT_EQ(config.value(kind), -1) << kind;
    config.setInputFeedId(4);
    EXPECT_TRUE(config.feedMode());
}

TEST_F(OutputFeed, PropertiesGiveFeedAndPids)
{
    putProperties(DOCUMENT, 1000);
    EXPECT_EQ(config.setOutputFeedId(3), 3);
    EXPECT_TRUE(config.feedMode());
    EXPECT_EQ(config.propertiesPath(), PROPERTIES);
    EXPECT_EQ(config.value(0), 12);
    EXPECT_EQ(config.value(1), 256);
    EXPECT_EQ(config.value(2), 69);  // the last Audio entry wins
    EXPECT_EQ(config.value(3), -1);
    EXPECT_EQ(config.value(4), 0);   // psi
    EXPECT_THROW(config.value(5), std::out_of_range);
    EXPECT_THROW(config.value(-1), std::out_of_range);
    EXPECT_THROW(config.setValue(4, 1), std::out_of_range);
    config.setValue(2, 100);
    EXPECT_EQ(config.value(2), 100);
    config.setValue(3, 77);  // a new entry
    EXPECT_EQ(config.value(3), 77);
    config.setValue(0, 9);
    EXPECT_EQ(config.value(0), 9);

    EXPECT_FALSE(config.changed());
    putProperties(DOCUMENT, 2000);  // touched: re-parsed once
    EXPECT_TRUE(config.changed());
    EXPECT_EQ(config.value(2), 69);
    EXPECT_EQ(config.value(0), 12);
    EXPECT_FALSE(config.changed());

    unlink(PROPERTIES.c_str());  // gone: empty
    EXPECT_TRUE(config.changed());
    EXPECT_EQ(config.value(0), -1);
    EXPECT_EQ(config.value(1), -1);
}

TEST_F(OutputFeed, BrokenDocumentHoldsNothing)
{
    putProperties("<OutputFeed><properties><inputFeedId>5", 1000);
    config.setOutputFeedId(3);
    EXPECT_EQ(config.value(1), -1);
    putProperties("<Other><properties><inputFeedId>5</inputFeedId></properties></Other>", 1100);
    EXPECT_TRUE(config.changed());
    EXPECT_EQ(config.value(0), -1);
}

// OutputFeed as the document element of a document without a declaration counts.
TEST_F(OutputFeed, OutputFeedAsTheDocumentElement)
{
    putProperties("<OutputFeed><properties><inputFeedId>5</inputFeedId><pidFilterList><pidFilter>"
                  "<type>Video</type><pid>33</pid></pidFilter></pidFilterList></properties></OutputFeed>\n",
                  1000);
    config.setOutputFeedId(3);
    EXPECT_EQ(config.value(0), 5);
    EXPECT_EQ(config.value(1), 33);
}

TEST_F(OutputFeed, KindNames)
{
    struct { const char *text; int kind; } cases[] = {
        {"Video", 0}, {"AUDIO", 1}, {"subtitle", 2}, {"psi", 3}, {"Data", -1}, {"", -1}, {nullptr, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OutputFeedProperties::kindOf(c.text), c.kind) << (c.text ? c.text : "null");
}

// Replaces every title's text by T: the codec descriptions vary between library versions.
std::string withoutTitles(std::string text)
{
    size_t at = 0;
    while ((at = text.find("<title>", at)) != std::string::npos) {
        size_t end = text.find("</title>", at);
        text.replace(at + 7, end - at - 7, "T");
        at += 7;
    }
    return text;
}

TEST_F(OutputFeed, ProgramListDescribesTheStreams)
{
    StreamEngine engine;
    writeProgramList(engine);  // no format context: no elt
    EXPECT_EQ(readFile("/tmp/feeds/10/enabled"), "1");
    EXPECT_EQ(readFile("/tmp/feeds/10/programs_list.xml"),
              underDeclaration("<?xml version=\"1.0\"?>\n<feeds_content>\n  <pat>\n    <ts_id>1011</ts_id>\n    <version>42</version>\n"
              "    <pmt>\n      <pid>1</pid>\n      <program_name>Generic Flumerix Program</program_name>\n"
              "      <program_number>1</program_number>\n      <provider_name>Generic Flumerix Provider</provider_name>\n"
              "      <pmt_version>\n        <version>1</version>\n        <pcr_id>4200</pcr_id>\n      </pmt_version>\n"
              "    </pmt>\n  </pat>\n</feeds_content>\n"));

    const std::string ts = "/tmp/programs.ts";
    ASSERT_TRUE(runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "quiet", "-f", "lavfi", "-i",
                     "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
                     "-f", "lavfi", "-i", "sine=duration=1", "-map", "0", "-map", "1", "-map", "2:a",
                     "-c:v", "mpeg2video", "-c:a:0", "mp2", "-c:a:1", "ac3", "-f", "mpegts", ts}));
    g_input = fopen(ts.c_str(), "rb");
    ASSERT_NE(g_input, nullptr);
    engine.readFunction = readFromFile;
    ASSERT_EQ(engine.openInput(true), 1);
    ASSERT_GE(avformat_find_stream_info(engine.formatContext, nullptr), 0);
    ASSERT_EQ(engine.formatContext->nb_streams, 3u);
    engine.formatContext->streams[2]->codecpar->codec_type = AVMEDIA_TYPE_DATA;  // a kind of no interest
    struct stat before;
    ASSERT_EQ(stat("/tmp/feeds/10/programs_list.xml", &before), 0);
    writeProgramList(engine);
    struct stat after;
    ASSERT_EQ(stat("/tmp/feeds/10/programs_list.xml", &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced, not rewritten in place
    EXPECT_NE(access("/tmp/feeds/10/programs_list.xml.tmp", F_OK), 0);
    std::string text = readFile("/tmp/feeds/10/programs_list.xml");
    EXPECT_NE(text.find("mpeg2video"), std::string::npos) << text;
    EXPECT_EQ(withoutTitles(text),
              underDeclaration("<?xml version=\"1.0\"?>\n<feeds_content>\n  <pat>\n    <ts_id>1011</ts_id>\n    <version>42</version>\n"
              "    <pmt>\n      <pid>1</pid>\n      <program_name>Generic Flumerix Program</program_name>\n"
              "      <program_number>1</program_number>\n      <provider_name>Generic Flumerix Provider</provider_name>\n"
              "      <pmt_version>\n        <version>1</version>\n        <pcr_id>4200</pcr_id>\n"
              "        <elt>\n          <pid>256</pid>\n          <type_id>1</type_id>\n          <title>T</title>\n"
              "          <type>Video</type>\n        </elt>\n"
              "        <elt>\n          <pid>257</pid>\n          <type_id>3</type_id>\n          <title>T</title>\n"
              "          <type>Audio</type>\n        </elt>\n"
              "        <elt>\n          <pid>258</pid>\n          <type_id>0</type_id>\n          <title>T</title>\n"
              "          <type>Unknown</type>\n        </elt>\n"
              "      </pmt_version>\n    </pmt>\n  </pat>\n</feeds_content>\n"));
    EXPECT_NE(text.find("<title>Not supported</title>"), std::string::npos);
    fclose(g_input);
}

// What writeProgramList prints to standard output, run in a child process: the console
// logger at level, the file size limit at limit bytes (0: none).
std::string programListOutput(int level, rlim_t limit = 0)
{
    const tktest::ChildResult result = tktest::run_in_child([&] {
        console_log_verbosity_set(level);
        if (limit) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit r = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        StreamEngine engine;
        writeProgramList(engine);
    });
    EXPECT_TRUE(result.exited(0)) << result.err;
    return result.out;
}

// What others planted at the feed's flag file and at the list's temporary file (links, or
// files of their own that they keep writable) is replaced, never written through: the
// files the links lead to stay as they were, and the flag and the list are the player's
// own, which those users can no longer write.
TEST_F(OutputFeed, ProgramListNeverWrittenThroughWhatOthersPlanted)
{
    const std::string enabled = "/tmp/feeds/10/enabled", list = "/tmp/feeds/10/programs_list.xml";
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links" : "their files");
        ASSERT_EQ(system("rm -rf /tmp/feeds/10 && mkdir -p /quorin/victim /tmp/feeds/10 && "
                         "echo precious > /quorin/victim/file && echo precious > /quorin/victim/list"),
                  0);
        for (const std::string &path : {enabled, list + ".tmp"}) {
            if (links) {
                ASSERT_EQ(symlink(path == enabled ? "/quorin/victim/file" : "/quorin/victim/list", path.c_str()), 0);
            } else {
                testsupport::writeFile(path, "theirs");
                ASSERT_EQ(chown(path.c_str(), testsupport::OTHER_USER, testsupport::OTHER_USER), 0);
                ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            }
        }
        EXPECT_EQ(programListOutput(3), "");
        EXPECT_EQ(readFile(enabled), "1");
        EXPECT_NE(readFile(list).find("<feeds_content>"), std::string::npos);
        for (const std::string &path : {enabled, list}) {
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0644)
                << path << " " << std::oct << st.st_mode;
            EXPECT_FALSE(testsupport::writableBy(testsupport::OTHER_USER, path)) << path;
        }
        EXPECT_EQ(readFile("/quorin/victim/file"), "precious\n");
        EXPECT_EQ(readFile("/quorin/victim/list"), "precious\n");
    }
}

// /tmp/feeds is a name in /tmp that any user may make first, as a link to a directory of
// root's: no component of feed 10's directory is followed when it is a link, so the player
// neither makes its directory there nor replaces the files of root's named "enabled" and
// "programs_list.xml" in it; it reports that the list could not be written.
TEST_F(OutputFeed, ALinkAtTheFeedsDirectoryLeadsNothingElsewhere)
{
    ASSERT_EQ(system("rm -rf /tmp/feeds /quorin/victim && mkdir -p /quorin/victim/10 && "
                     "echo precious > /quorin/victim/10/enabled && echo precious > /quorin/victim/10/programs_list.xml"),
              0);
    ASSERT_EQ(testsupport::runAsUser(testsupport::OTHER_USER, [] { return symlink("/quorin/victim", "/tmp/feeds"); }),
              0);
    EXPECT_NE(programListOutput(3).find("Could not open file : '/tmp/feeds/10/programs_list.xml' to dump the "
                                        "program list: Too many levels of symbolic links"),
              std::string::npos);
    EXPECT_EQ(readFile("/quorin/victim/10/enabled"), "precious\n");
    EXPECT_EQ(readFile("/quorin/victim/10/programs_list.xml"), "precious\n");
    EXPECT_NE(access("/quorin/victim/10/programs_list.xml.tmp", F_OK), 0);
    ASSERT_EQ(system("rm -rf /tmp/feeds /quorin/victim"), 0);
}

TEST_F(OutputFeed, ProgramListMessagesGoToTheConsoleAtTheirLevels)
{
    const std::string list = "/tmp/feeds/10/programs_list.xml";
    const std::string prefix = "\\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\\] ";
    // Debug at level 4 only; nothing else when all goes well.
    EXPECT_EQ(programListOutput(3), "");
    EXPECT_TRUE(std::regex_match(programListOutput(4),
                                 std::regex(prefix + "\\[Debug  \\] Dumping TS content to: " + list + "\n")));
    const std::string good = readFile(list);
    ASSERT_NE(good, "");

    // The temporary file cannot be opened: one error line, the list left alone.
    ASSERT_EQ(mkdir((list + ".tmp").c_str(), 0755), 0);
    std::string text = programListOutput(3);
    EXPECT_TRUE(std::regex_match(text, std::regex(prefix + "\\[Error  \\] Could not open file : '" + list +
                                                   "' to dump the program list: Is a directory\n")))
            << text;
    EXPECT_EQ(programListOutput(0), "");  // below every level
    rmdir((list + ".tmp").c_str());

    // A list that cannot be written whole does not replace the one there.
    text = programListOutput(3, 64);
    EXPECT_TRUE(std::regex_match(text, std::regex(prefix + "\\[Error  \\] Could not write file : '" + list +
                                                   "' to dump the program list: File too large\n")))
            << text;
    EXPECT_EQ(readFile(list), good);
    EXPECT_NE(access((list + ".tmp").c_str(), F_OK), 0);
}

}  // namespace
