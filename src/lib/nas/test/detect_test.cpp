// Discovery over a veth pair: the storage-network interface eth1 in the sandbox's
// namespace, and nas-sim answering probes on the peer end in a child namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstring>

#include "nas/nas.h"
#include "nas_sim_harness.h"

using namespace nastest;

namespace {

// Runs device discovery against scripted replies and checks what the library keeps of them. Small
// helpers build a reply datagram from typed records and turn it into hex, one line a datagram, and
// the fixture hands these lines to a nas-sim process on the peer interface. The order matters:
// SetUp makes the interfaces and the configuration, answer() starts the peer, and then nas_detect
// or the bayward program sends its probe. Probes are logged to a file that two of the tests read
// back.
constexpr const char *PROBE_LOG = "/tmp/probes.log";
constexpr const char *ANSWERS = "/tmp/answers.txt";

std::string hex(const std::string &bytes)
{
    std::string out;
    char two[3];
    // The unsigned type matters: a signed byte 0x90 would be widened to ffffff90 and cut to "ff"
    // by the three-byte buffer.
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// A record is a type byte, a length byte and the value. The length has one byte, so a value may
// have at most 255; the 70-character model below gets length 0x46.
std::string record(uint8_t type, const std::string &value)
{
    return std::string(1, char(type)) + std::string(1, char(value.size())) + value;
}

std::string address(const char *dotted)
{
    in_addr_t a = inet_addr(dotted);
    return std::string(reinterpret_cast<const char *>(&a), 4);
}

// A reply from the device with MAC 00:11:22:33:44:<last>.
std::string reply(uint8_t last, const std::string &records)
{
    // The header has 16 bytes: six of MAC, eight of filler and two that close it at offsets 14 and
    // 15. The explicit length 5 is needed because the literal starts with a zero byte, which would
    // otherwise end the string at once.
    return std::string("\x00\x11\x22\x33\x44", 5) + char(last) + std::string(8, '\x07') + "\x25\x04" + records;
}

// The detected addresses are in host byte order, so expected values are converted before they are
// compared.
uint32_t host(const char *dotted)
{
    return ntohl(inet_addr(dotted));
}

class Detect : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The peer gets two addresses, so that one device can answer from both.
        ASSERT_EQ(run({NETIF_PAIR_PATH, "add", "eth1", "eth1peer", "--addr", "169.254.60.1/24", "--peer-addr",
                       "169.254.60.2/24", "--peer-addr", "169.254.60.3/24", "--peer-netns"})
                      .status,
                  0);
        write_settings();
        Config config;
        config.interface = "eth1";
        write_config(config);
    }
    void TearDown() override
    {
        // The pointer is still null when a test ends before it calls answer().
        if (sim_)
            sim_->terminate(SIGTERM, 10000);
    }
    // Starts the answering peer with one datagram a line ("from ADDR" first to send from
    // another address of the peer).
    void answer(const std::vector<std::string> &lines)
    {
        std::string text;
        for (const std::string &l : lines)
            text += l + "\n";
        write_file(ANSWERS, text);
        testsupport::ChildOptions options;
        options.outFile = "/tmp/probes.out";
        sim_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{NETIF_PAIR_PATH, "exec", "eth1", NAS_SIM_PATH, "--probes", "eth1peer",
                                     "--answer", ANSWERS, "--log", PROBE_LOG},
            options);
        // Wait until the peer reports that it is answering; a probe sent earlier could go unheard.
        testsupport::waitForText("/tmp/probes.out", "answering", 3000);
    }
    std::unique_ptr<testsupport::ChildProcess> sim_;
};

TEST_F(Detect, RepliesAreReadAsTheirRecordsSay)
{
    const std::string long_model(70, 'M'), long_version(40, 'V');
    // Seven datagrams go out and three devices must remain. Device 2 answers from both peer
    // addresses, device 4 has a record longer than its datagram, the reply of device 5 is cut to
    // 15 bytes, one short of the header, and device 6 has the two closing header bytes swapped.
    answer({
        hex(reply(1, record(0x01, "Alpha") + record(0x49, long_model) + record(0x2D, long_version) +
                         record(0x10, "skipped") + record(0x05, address("169.254.60.3")))),
        hex(reply(2, record(0x01, "Beta"))),
        "from 169.254.60.3 " + hex(reply(2, record(0x01, "Beta again"))),
        hex(reply(3, record(0x01, "Gamma") + record(0x05, address("169.254.60.2")))),
        hex(reply(4, record(0x01, "Delta") + std::string("\x01\x30", 2) + "short")), // claims 48 bytes
        hex(reply(5, record(0x01, "Fifteen")).substr(0, 15)),
        hex(reply(6, "").replace(14, 2, "\x04\x25")),
    });
    nas_device_t *d = nas_device_open_default();
    ASSERT_NE(d, nullptr);
    static nas_detect_list_t list;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(nas_detect(d, &list), 0);
    // The replies are ready at once, yet the call must last at least 4.9 seconds: it keeps
    // listening for late devices instead of returning after the first answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    nas_device_free(d);

    // The probe arrived byte for byte, from the interface's address and port 8097.
    EXPECT_EQ(readFile(PROBE_LOG), "probe from 169.254.60.1:8097 000000000000436c0000010000002504\n");
    ASSERT_EQ(list.count, 3);
    const nas_detected_t &alpha = list.devices[0], &beta = list.devices[1], &gamma = list.devices[2];
    EXPECT_STREQ(alpha.name, "Alpha");
    EXPECT_EQ(alpha.mac[5], 1);
    // Overlong texts are cut, not refused: 63 of the 70 model characters remain, and 31 of the 40
    // version characters.
    EXPECT_EQ(std::string(alpha.model), long_model.substr(0, 63));
    EXPECT_EQ(std::string(alpha.version), long_version.substr(0, 31));
    EXPECT_EQ(alpha.address, host("169.254.60.2"));
    EXPECT_EQ(alpha.second_address, host("169.254.60.3"));
    EXPECT_STREQ(beta.name, "Beta"); // listed once
    EXPECT_EQ(beta.address, host("169.254.60.2"));
    // Nothing in the replies of this device names a second address; it comes from the source of
    // the repeated reply, whose different name is dropped.
    EXPECT_EQ(beta.second_address, host("169.254.60.3"));
    EXPECT_STREQ(gamma.name, "Gamma");
    EXPECT_EQ(gamma.second_address, 0u); // its address record holds the source address
}

TEST_F(Detect, ATwentyFirstDeviceIsIgnoredAndBaywardPrintsTheList)
{
    // The last MAC byte runs from 1 to 21, so these are 21 different devices, one more than the
    // list takes.
    std::vector<std::string> lines;
    for (int i = 1; i <= 21; ++i)
        lines.push_back(hex(reply(uint8_t(i), record(0x01, "nas" + std::to_string(i)) + record(0x49, "NS-880") +
                                                  record(0x2D, "4.2.1"))));
    answer(lines);
    Result r = run({BAYWARD_PATH, "--detect"});
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match just at the start, so this checks how the
    // output begins.
    EXPECT_EQ(r.out.rfind("Found 20 devices:\n"
                          "  1: nas1\n"
                          "     Model: NS-880\n"
                          "     Version: 4.2.1\n"
                          "     Mac: 00:11:22:33:44:01\n"
                          "     IP: 169.254.60.2\n"
                          "  2: nas2\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("  20: nas20\n"), std::string::npos);
    EXPECT_EQ(r.out.find("nas21"), std::string::npos);
}

TEST_F(Detect, NoAnswerAndAnEmptyInterfaceName)
{
    // With no lines to send, the peer merely logs the probes it receives.
    answer({});
    // Written by hand because write_config leaves out the element when the interface name is
    // empty, and here it must be present but empty.
    write_file("/tmp/no-interface.xml", "<MainStorage><Type>NAS</Type><Interface></Interface>"
                                        "<MainDirectory>/m</MainDirectory><OptDirectory>/o</OptDirectory></MainStorage>");
    nas_device_t *d = nas_device_open_file("/tmp/no-interface.xml");
    ASSERT_NE(d, nullptr);
    static nas_detect_list_t list;
    // A stale count shows that the failing call resets the list.
    list.count = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(nas_detect(d, &list), NAS_EINVAL);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(matches("qnap/qnap:{N} errno:-22\n", printed)) << printed;
    EXPECT_EQ(list.count, 0);
    nas_device_free(d);

    d = nas_device_open_default();
    ASSERT_EQ(nas_detect(d, &list), 0);
    EXPECT_EQ(list.count, 0);
    nas_device_free(d);
    // Only the second call sent a probe.
    std::string probes = readFile(PROBE_LOG);
    // The log has one line a probe, so counting line ends counts probes.
    EXPECT_EQ(std::count(probes.begin(), probes.end(), '\n'), 1);
}

} // namespace
