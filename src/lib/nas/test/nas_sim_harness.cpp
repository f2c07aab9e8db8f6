// Test harness of the NAS client.
#include "nas_sim_harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nas/main_storage.h"

namespace nastest {
namespace {

// Gives the tests a running nas-sim, the files that the library reads, and a view of the requests
// that arrived. A test writes settings and configuration, starts a NasSim, lets the library talk
// to it and then compares log() or paths() with patterns through matches(). The server and these
// methods share one log file on disk, which is read afresh at each call. Session ids and changing
// numbers are masked so that expected texts can be fixed.
constexpr int RUN_LIMIT_MS = 60000;   // longest a program may run before it is killed
constexpr int STOP_WAIT_MS = 10000;   // how long nas-sim may take to end after SIGTERM

// A completed connection to the loopback address means that a server is listening. The constructor
// polls this until it is true, the destructor until it is false.
bool port_open(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string strip_sid(std::string text)
{
    static const std::regex sid("([?&])sid=[0-9a-f]*");
    // $1 puts back the separator, so "?a=1&sid=0f3" becomes "?a=1&sid=SID".
    return std::regex_replace(text, sid, "$1sid=SID");
}

} // namespace

Result run(const std::vector<std::string> &argv)
{
    const testsupport::RunResult run = testsupport::run(argv, RUN_LIMIT_MS);
    Result r;
    // This is the shell's convention: a program ended by signal 9 gives 137.
    r.status = run.signal ? 128 + run.signal : run.status;
    r.out = run.out;
    r.err = run.err;
    return r;
}

void write_file(const std::string &path, const std::string &text, mode_t mode)
{
    // The directory is what stands before the last slash, so the path must contain one. It is
    // empty for a file directly under the root.
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty()) {
        std::error_code ignored;  // a failure shows in the open below
        std::filesystem::create_directories(dir, ignored);
    }
    // The mode given to open counts just for a new file, so an old one is removed first.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
        throw std::runtime_error("cannot write " + path);
    // The umask may have taken bits from the mode at open; this sets it exactly.
    fchmod(fd, mode);
    close(fd);
}

std::string hide(const std::string &clear)
{
    char hidden[NAS_PASSWORD_SIZE];
    nas_password_hide(clear.c_str(), hidden);
    return hidden;
}

void write_settings(const std::string &password, const std::string &address, const std::string &trust_store)
{
    std::string text;
    if (!password.empty())
        text += "default_password=" + hide(password) + "\n";
    text += "default_address=" + address + "\n";
    if (!trust_store.empty())
        text += "trust_store=" + trust_store + "\n";
    write_file("/quorin/etc/bayward/libnas.conf", text, 0600);
}

// An empty field leaves its element out, which lets a test try a configuration without it. Values
// are inserted as they stand, so they must already be valid XML text.
void write_config(const Config &c, const std::string &path)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<MainStorage><Type>" + c.type + "</Type>";
    if (!c.interface.empty())
        xml += "<Interface>" + c.interface + "</Interface>";
    if (!c.ip.empty())
        xml += "<IP>" + c.ip + "</IP>";
    if (!c.port.empty())
        xml += "<Port>" + c.port + "</Port>";
    if (!c.protocol.empty())
        xml += "<Protocol>" + c.protocol + "</Protocol>";
    if (!c.password_hidden.empty())
        xml += "<Password>" + c.password_hidden + "</Password>";
    xml += "<MainDirectory>/data/main</MainDirectory><OptDirectory>/data/opt</OptDirectory></MainStorage>\n";
    write_file(path, xml);
}

NasSim::NasSim(const std::vector<std::string> &extra, bool default_admin)
{
    std::vector<std::string> argv = {NAS_SIM_PATH, "--listen", "127.0.0.1:" + std::to_string(SIM_PORT), "--log",
                                     SIM_LOG};
    if (default_admin) {
        argv.push_back("--user");
        argv.push_back(std::string("admin:") + ADMIN_PASSWORD + ":admin");
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Removed before the start, so that lines of an earlier server cannot be taken for this one's.
    unlink(SIM_LOG);
    sim_ = std::make_unique<testsupport::ChildProcess>(argv, testsupport::outputTo("/tmp/nas-sim.out", "/tmp/nas-sim.err"));
    // Waits up to 5 seconds, 500 times 10 ms. If the port stays closed no error is raised here;
    // the test's first request fails instead.
    for (int i = 0; i < 500 && !port_open(SIM_PORT); ++i)
        usleep(10000);
    clear_log(); // the readiness probes
}

NasSim::~NasSim()
{
    sim_->terminate(SIGTERM, STOP_WAIT_MS);
    // Let the port be bound again at once by the next test's server.
    for (int i = 0; i < 100 && port_open(SIM_PORT); ++i)
        usleep(10000);
}

std::vector<std::string> NasSim::log() const
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(SIM_LOG));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(strip_sid(line));
    return lines;
}

// Takes the second word of a log line and drops the session parameter with its separator: "POST
// /x.cgi?a=1&sid=SID live" gives "/x.cgi?a=1".
std::vector<std::string> NasSim::paths() const
{
    static const std::regex sid("[?&]sid=SID");
    std::vector<std::string> result;
    for (const std::string &line : log()) {
        size_t start = line.find(' ') + 1;
        std::string path = line.substr(start, line.find(' ', start) - start);
        result.push_back(std::regex_replace(path, sid, ""));
    }
    return result;
}

void NasSim::clear_log() const
{
    // Emptied in place, not unlinked, so a server that holds the file open goes on writing to the
    // one log() reads.
    truncate(SIM_LOG, 0);
}

bool matches(const std::string &pattern, const std::string &text)
{
    std::string re;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Tested before the escaping below, which would otherwise take the brace as a literal.
        // Adding 2 here and 1 in the loop header passes the three characters, so "0.{N}" becomes
        // "0\.[0-9]+".
        if (pattern.compare(i, 3, "{N}") == 0) {
            re += "[0-9]+";
            i += 2;
        } else if (strchr(".^$|()[]{}*+?\\", pattern[i])) {
            re += '\\';
            re += pattern[i];
        } else {
            re += pattern[i];
        }
    }
    // The whole text must match, so an extra parameter at the end of a path is a mismatch.
    return std::regex_match(text, std::regex(re));
}

} // namespace nastest
