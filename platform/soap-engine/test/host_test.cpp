// The host program over HTTP, run in the sandbox: three workers serving the echo service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"


namespace {

constexpr int kPort = 8080;
// The port is written out here and again in kPort; the two must change together.
constexpr const char* kUrl = "http://127.0.0.1:8080/axis2/services/SiteControl";
constexpr const char* kHostLog = "/tmp/soap-engine-host.log";

std::string envelope(const std::string& body) {
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + body + "</s:Body></s:Envelope>";
}

struct CurlResult {
    int exitCode = -1;
    std::string output;  // headers and body

    // Status of the final response (interim 1xx responses are passed over).
    int status() const {
        std::istringstream in(output);
        // Stays 0 when the output has no status line, as when nobody listens on the port yet.
        // SetUp relies on that to keep trying.
        int code = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("HTTP/", 0) != 0) continue;
            std::istringstream fields(line);
            std::string version;
            fields >> version >> code;
            // Given "HTTP/1.1 100 Continue" followed by "HTTP/1.1 413 ...", the loop passes the
            // 100 and stops at 413. Body lines after the final status are thus never searched.
            if (code >= 200) break;
        }
        return code;
    }
    // A header of the final response.
    std::string header(const std::string& name) const {
        std::istringstream in(output);
        // Turns true at the first status line of 200 or more, so headers of an interim response
        // are ignored and its blank line does not end the search.
        bool final = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("HTTP/", 0) == 0) {
                std::istringstream fields(line);
                std::string version;
                int code = 0;
                fields >> version >> code;
                final = code >= 200;
            } else if (line == "\r" && final) {
                // getline removes the line feed but leaves the carriage return, so the blank line
                // that ends the headers reads "\r".
                break;
            } else if (final && line.rfind(name + ": ", 0) == 0) {
                // Drops the name, the colon and blank, and the trailing carriage return.
                // "X-Worker-Pid: 42\r" has 17 characters; the name has 12, so 17 - 12 - 3 = 2
                // characters are taken from position 14, giving "42". The name is matched with its
                // exact case.
                return line.substr(name.size() + 2, line.size() - name.size() - 3);
            }
        }
        return "";
    }
    // Searches headers and body alike.
    bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

constexpr int kCurlLimitMs = 30000;   // curl gives up after 20 s by itself
constexpr int kHostEndMs = 10000;     // how long the host may take to end

// Runs curl with the arguments (an argument vector, no shell) and collects its output.
CurlResult curl(std::vector<std::string> args) {
    // The option -i puts the response headers into the output, which status and header depend on.
    // With -s and -S together curl hides its progress display but still reports errors.
    args.insert(args.begin(), {"curl", "-s", "-S", "-i", "--max-time", "20"});
    const testsupport::RunResult run = testsupport::run(args, kCurlLimitMs);
    CurlResult result;
    result.output = run.out;
    result.exitCode = run.status;
    return result;
}

// Extra options go before the URL. curl reads a body that starts with "@" as a file name, so pass
// only literal text here; the large body test uses that form on purpose through curl. The default
// action carries its own quotes, as the header value is sent unchanged.
CurlResult post(const std::string& body, std::vector<std::string> extra = {},
                const std::string& action = "\"urn:setMute\"") {
    std::vector<std::string> args = {"-H", "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction: " + action,
                                     "--data-binary", body};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(kUrl);
    return curl(args);
}

// Reads the parent from /proc, where a line looks like "42 (name) S 7 ...". The name may itself
// hold blanks and parentheses, so the fields are counted from the last ")": for "42 (a) b) S 7"
// the state is S and the parent 7. Gives -1 if the process has gone.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// Compares the resolved /proc/PID/exe link with the path, so exe must be the full path as the
// kernel reports it. Processes that end during the walk, or whose link cannot be read, are left
// out.
std::vector<pid_t> processesRunning(const std::string& exe) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    for (dirent* entry; proc && (entry = readdir(proc));) {
        // Entries that are not process numbers, such as "self", convert to 0 and are skipped.
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        char target[4096];
        ssize_t n = readlink(("/proc/" + std::string(entry->d_name) + "/exe").c_str(), target, sizeof target - 1);
        // readlink does not terminate the target, so the string is built from the returned length;
        // a failure gives -1 and is skipped.
        if (n > 0 && std::string(target, n) == exe) found.push_back(pid);
    }
    if (proc) closedir(proc);
    return found;
}

// Starts a fresh host for each test and ends it afterwards. The tests share the port and the log
// file, so two of them must not run at the same time.
class SoapEngineHost : public ::testing::Test {
protected:
    // Called from SetUp and not from a constructor, because during base class construction an
    // override in a derived fixture would not be reached.
    virtual std::vector<std::string> extraArgs() const { return {}; }

    void SetUp() override {
        // The worker count of 3 and the body limit of 1048576 bytes are numbers that the tests
        // below rely on.
        std::vector<std::string> args = {HOST_PATH, "--port", std::to_string(kPort), "--workers", "3", "--threads", "4",
                                         "--service", ECHO_SERVICE_PATH, "--max-body", "1048576"};
        for (const std::string& a : extraArgs()) args.push_back(a);
        host_ = std::make_unique<testsupport::ChildProcess>(args, testsupport::outputTo("", kHostLog));
        ASSERT_TRUE(host_->started());
        // Up to 100 tries with 50 ms between them, so at least 5 s of waiting. It returns at the
        // first answer, which proves one worker ready but not all three.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (post(envelope("<ping/>")).status() == 200) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so the
        // host is ended in that case too.
        FAIL() << "the host does not answer";
    }

    void TearDown() override {
        if (host_) host_->terminate(SIGTERM, kHostEndMs);
    }

    // Keeps processes that run the host program and have this master as parent. The master drops
    // out because its own parent is another process, and so would workers of a different host.
    std::vector<pid_t> workers() const {
        std::vector<pid_t> result;
        for (pid_t pid : processesRunning(HOST_PATH))
            if (parentOf(pid) == host_->pid()) result.push_back(pid);
        return result;
    }

    std::unique_ptr<testsupport::ChildProcess> host_;  // the master process
};

TEST_F(SoapEngineHost, AnswersWithTheOperationAndThePeerAddress) {
    CurlResult reply = post(envelope("<n:setMuteRequest xmlns:n=\"urn:smi:v1_0\"><shouldBeMuted>true</shouldBeMuted>"
                                     "</n:setMuteRequest>"),
                            {"--interface", "127.0.0.2"});
    EXPECT_EQ(reply.status(), 200) << reply.output;
    EXPECT_EQ(reply.header("Content-Type"), "text/xml; charset=UTF-8");
    EXPECT_TRUE(reply.has("<operation xmlns=\"\">setMute</operation><peer xmlns=\"\">127.0.0.2</peer>")) << reply.output;

    reply = post(envelope("<n:getGainRequest xmlns:n=\"urn:smi:v1_0\"/>"), {}, "\"\"");
    EXPECT_TRUE(reply.has("<operation xmlns=\"\">getGain</operation><peer xmlns=\"\">127.0.0.1</peer>")) << reply.output;

    // Without a body option curl sends a GET.
    reply = curl({kUrl});
    EXPECT_EQ(reply.status(), 405) << "GET is not served";
}

// The host runs with four threads per worker, so sameThread shows that on_fault was not handed to
// another one.
TEST_F(SoapEngineHost, NullFromInvokeGivesTheFaultEnvelopeWithTheOnFaultNode) {
    CurlResult reply = post(envelope("<fail><errno>2757</errno></fail>"));
    EXPECT_EQ(reply.status(), 500);
    EXPECT_TRUE(reply.has("<soapenv:Fault><faultcode>soapenv:Server</faultcode>")) << reply.output;
    EXPECT_TRUE(reply.has("<detail><echoFault><errno>2757</errno><sameThread>true</sameThread></echoFault></detail>"))
        << reply.output;
}

TEST_F(SoapEngineHost, ThreeWorkersServeTheRequests) {
    // The first worker may answer before the master has started the other two.
    std::vector<pid_t> running = workers();
    // Waits up to 200 times 50 ms, about 10 s, for all three workers to exist.
    for (int attempt = 0; attempt < 200 && running.size() < 3; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = workers();
    }
    ASSERT_EQ(running.size(), 3u);
    std::set<std::string> seen;
    // Which worker gets a connection is not up to the test, so it keeps asking, with a new curl
    // process and connection each time, until three process numbers were seen or 600 requests are
    // spent.
    for (int i = 0; i < 600 && seen.size() < 3; ++i) seen.insert(post(envelope("<ping/>")).header("X-Worker-Pid"));
    ASSERT_EQ(seen.size(), 3u);
    // Ties the numbers the workers report in their replies to the children found in /proc.
    for (pid_t pid : running) EXPECT_EQ(seen.count(std::to_string(pid)), 1u) << pid;
}

TEST_F(SoapEngineHost, RefusesATenMegabyteBody) {
    const std::string path = "/tmp/ten-megabytes.xml";
    {
        // The inner block closes the stream, so the file is completely written before curl reads
        // it.
        std::ofstream big(path);
        big << "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><a>";
        // 10 * 1024 * 1024 is 10485760 bytes, ten times the limit given in SetUp, before the
        // envelope is added.
        big << std::string(10 * 1024 * 1024, 'x');
        big << "</a></s:Body></s:Envelope>";
    }
    CurlResult reply = curl({"-H", "Content-Type: text/xml", "--data-binary", "@" + path, kUrl});
    EXPECT_EQ(reply.status(), 413) << reply.output.substr(0, 300);
    EXPECT_TRUE(reply.has("Request body too large"));
    // With a declared length the host can tell from the headers that the body is too large. A
    // chunked body has none, so its size shows only while it arrives, and the limit must hold
    // there as well.
    reply = curl({"-H", "Content-Type: text/xml", "-H", "Transfer-Encoding: chunked", "--data-binary", "@" + path, kUrl});
    EXPECT_EQ(reply.status(), 413) << "without a declared length too";
    EXPECT_EQ(post(envelope("<ping/>")).status(), 200) << "still serving";
}

TEST_F(SoapEngineHost, RefusesExternalEntitiesWithoutReadingThem) {
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before the first request.
    std::ofstream("/tmp/secret.txt") << "TOP-SECRET";
    // Anything that fetched the network entity would connect here.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9999);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough: the kernel completes and queues a connection without an accept, and
    // poll then reports it.
    ASSERT_EQ(listen(listener, 4), 0);

    const std::string documents[] = {
        "<!DOCTYPE s:Envelope [<!ENTITY secret SYSTEM \"file:///tmp/secret.txt\">]>" + envelope("<a>&secret;</a>"),
        "<!DOCTYPE s:Envelope [<!ENTITY remote SYSTEM \"http://127.0.0.1:9999/x\">]>" + envelope("<a>&remote;</a>"),
        "<!DOCTYPE s:Envelope SYSTEM \"http://127.0.0.1:9999/dtd\">" + envelope("<a/>"),
    };
    // The documents try an entity from a file, an entity from the network and an external DTD. All
    // three must be turned down for the declaration itself, as the sender's fault.
    for (const std::string& document : documents) {
        CurlResult reply = post(document);
        EXPECT_EQ(reply.status(), 500);
        EXPECT_TRUE(reply.has("<faultcode>soapenv:Client</faultcode>")) << reply.output;
        EXPECT_TRUE(reply.has("document type declarations are not allowed")) << reply.output;
        EXPECT_FALSE(reply.has("TOP-SECRET"));
    }
    pollfd waiting{listener, POLLIN, 0};
    // poll returns 0 only when 200 ms pass without a connection waiting; one made at any time
    // during the loop would still be queued and give 1.
    EXPECT_EQ(poll(&waiting, 1, 200), 0) << "nobody connected for an entity";
    close(listener);
}

TEST_F(SoapEngineHost, SigtermEndsMasterAndWorkers) {
    std::vector<pid_t> running = workers();
    ASSERT_EQ(running.size(), 3u);
    // Only the master gets the signal, so the workers can end in good order only if it sees to
    // that.
    ASSERT_EQ(kill(host_->pid(), SIGTERM), 0);
    ASSERT_TRUE(host_->finished(kHostEndMs)) << "the master did not end";
    EXPECT_EQ(host_->exitCode(), 0);
    // Signal 0 sends nothing and just asks whether the process exists. A worker that has ended but
    // was not yet collected by its parent still exists in this sense, so the check covers that
    // too.
    for (pid_t pid : running) EXPECT_NE(kill(pid, 0), 0) << "worker " << pid << " left";
    EXPECT_TRUE(processesRunning(HOST_PATH).empty());

    std::ifstream log(kHostLog);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // One of each line per worker is expected. The first is written by axis2_remove_instance, so
    // it shows that each worker gave the service back before it stopped. The count of 3 needs a
    // log that holds this run alone.
    for (const char* line : {"echo service released", "worker stopped"}) {
        size_t count = 0;
        // Moves one character past each match, so the search goes on to the next and ends at npos.
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        EXPECT_EQ(count, 3u) << line << "\n" << text;
    }
}

TEST_F(SoapEngineHost, StartsAnotherWorkerWhenOneDies) {
    std::vector<pid_t> running = workers();
    ASSERT_EQ(running.size(), 3u);
    // SIGKILL cannot be caught, so the worker has no chance to tell the master; the loss has to be
    // noticed from outside.
    ASSERT_EQ(kill(running[0], SIGKILL), 0);
    std::vector<pid_t> now;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = workers();
        // The size alone is not enough, since shortly after the kill the list may still show the
        // old process. Both conditions together mean that the replacement is there.
        if (now.size() == 3 && std::find(now.begin(), now.end(), running[0]) == now.end()) break;
    }
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(std::find(now.begin(), now.end(), running[0]), now.end());
    std::set<std::string> seen;
    for (int i = 0; i < 300 && seen.size() < 3; ++i) seen.insert(post(envelope("<ping/>")).header("X-Worker-Pid"));
    EXPECT_EQ(seen.size(), 3u) << "the new worker serves";
}

// Does not use the fixture, whose SetUp would wait for an answer that never comes.
TEST(SoapEngineHostSetup, StopsWhenTheWorkersCannotLoadTheService) {
    // The runtime library itself has no axis2_get_instance.
    std::string runtime = std::string(ECHO_SERVICE_PATH);
    // Takes the directory of the echo service and puts the runtime's name in it: /lib/echo.so
    // would become /lib/libsoap_engine.so.
    runtime = runtime.substr(0, runtime.rfind('/')) + "/libsoap_engine.so";
    std::vector<std::string> args = {HOST_PATH, "--port", std::to_string(kPort), "--workers", "2", "--service", runtime};
    testsupport::ChildProcess host(args, testsupport::outputTo("", kHostLog));
    ASSERT_TRUE(host.started());
    // No signal is sent. The master has to end by itself, and not go on starting workers that fail
    // in the same way.
    ASSERT_TRUE(host.finished(kHostEndMs));
    EXPECT_EQ(host.exitCode(), 1);
    std::ifstream log(kHostLog);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("lacks axis2_get_instance or axis2_remove_instance"), std::string::npos) << text;
    EXPECT_TRUE(processesRunning(HOST_PATH).empty());
}

// Clients that open many connections from one address and send their headers a byte at a
// time: the worker keeps few of them, closes them at the request deadline, and serves
// everyone else meanwhile.
class SoapEngineHostSlowClients : public SoapEngineHost {
protected:
    // The log text expected at the end of the test contains this value as "3 s", so change both
    // together.
    static constexpr int kDeadlineSeconds = 3;
    std::vector<std::string> extraArgs() const override {
        return {"--request-timeout", std::to_string(kDeadlineSeconds)};
    }
};

TEST_F(SoapEngineHostSlowClients, TricklingConnectionsLeaveOthersServedAndEndAtTheDeadline) {
    constexpr int kSlow = 4000;
    // Each slow connection needs a descriptor in this process. The soft limit is raised to at most
    // 4256 and never lowered: from a soft 1024 and a hard 4096 it becomes 4096, which still passes
    // the 4064 needed. The host was started in SetUp and keeps its own limit.
    rlimit files;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, kSlow + 256));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, static_cast<rlim_t>(kSlow + 64));

    std::vector<int> slow;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.5", &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(kPort);
    for (int i = 0; i < kSlow; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // A non-blocking connect usually reports EINPROGRESS, which means only that the connection
        // is still being made.
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
        slow.push_back(fd);
    }
    // A byte of the request line every 200 ms on every connection, until told to stop.
    std::atomic<bool> trickling{true};
    // Uses slow by reference, so the vector must not change and its descriptors must stay open
    // until join. Until then the test uses only EXPECT checks: an ASSERT that returned early would
    // destroy a running std::thread, which ends the program.
    std::thread trickle([&] {
        const std::string request = "POST /axis2/services/SiteControl HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        for (size_t at = 0; trickling; ++at) {
            // Past the end of the text the last character, a blank, is sent again and again. The
            // header therefore never finishes, and only the host can end the request.
            char byte = request[std::min(at, request.size() - 1)];
            // MSG_NOSIGNAL keeps a connection the host has closed from raising SIGPIPE. The result
            // is ignored, since failed sends are expected once connections begin to end.
            for (int fd : slow) send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Leaves time for about three rounds of bytes, so the host is already busy with the slow
    // clients when the normal request comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto asked = std::chrono::steady_clock::now();
    CurlResult reply = post(envelope("<n:getGainRequest xmlns:n=\"urn:smi:v1_0\"/>"));
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(reply.status(), 200) << reply.output;
    EXPECT_TRUE(reply.has("<peer xmlns=\"\">127.0.0.1</peer>")) << reply.output;

    // Every slow connection ends: at once beyond the limits, at the deadline otherwise.
    size_t open = slow.size();
    std::vector<bool> ended(slow.size(), false);
    // Allows 3 + 20 = 23 s from here, far beyond the deadline, so a slow machine does not fail the
    // test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds + 20);
    while (open && std::chrono::steady_clock::now() < giveUp) {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (ended[i]) continue;
            char buffer[512];
            ssize_t n = recv(slow[i], buffer, sizeof buffer, MSG_DONTWAIT);
            // A return of 0 is an orderly close, and an error such as a reset also counts as
            // ended. The errors listed here mean no data yet or not connected yet, so the
            // connection stays open in the count. Received data is dropped, and a later pass then
            // finds the end.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS &&
                           errno != ENOTCONN)) {
                ended[i] = true;
                --open;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Stop, join, then close, in this order: closing first would let the thread write to
    // descriptors that are invalid or already reused.
    trickling = false;
    trickle.join();
    for (int fd : slow) close(fd);
    EXPECT_EQ(open, 0u) << "slow connections still open well past the deadline";
    // The cast cuts to whole seconds, so 2.9 s counts as 2 and passes, while 3.0 s fails.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(answered - asked).count(), kDeadlineSeconds)
        << "the normal request waited for the slow ones";

    std::ifstream log(kHostLog);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("connections whose request did not arrive within 3 s"), std::string::npos) << text.str();
}

}  // namespace
