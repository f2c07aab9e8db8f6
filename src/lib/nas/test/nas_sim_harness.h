// Test harness of the NAS client: runs programs, starts nas-sim in the sandbox, writes the
// storage configuration and the library's settings, and reads nas-sim's request log.
#ifndef NAS_TEST_NAS_SIM_HARNESS_H
#define NAS_TEST_NAS_SIM_HARNESS_H

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "test_files.h"
#include "test_process.h"

namespace nastest {

constexpr int SIM_PORT = 8180;
constexpr const char *CONFIG_PATH = "/tmp/mainStorage/main-storage.current.xml";
constexpr const char *SIM_LOG = "/tmp/nas-sim.log";
constexpr const char *ADMIN_PASSWORD = "tulvenor";

struct Result {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv (argv[0] a path) and collects its output and exit status.
Result run(const std::vector<std::string> &argv);

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644);
using testsupport::readFile;

// The hidden form of a clear text.
std::string hide(const std::string &clear);

// Writes the library's settings file (mode 0600); an empty password leaves its line out.
void write_settings(const std::string &password = ADMIN_PASSWORD, const std::string &address = "127.0.0.1",
                    const std::string &trust_store = "");

struct Config {
    std::string type = "NAS";
    std::string ip = "127.0.0.1";
    std::string port = std::to_string(SIM_PORT);
    std::string protocol;
    std::string password_hidden; // empty: no Password element
    std::string interface;       // empty: no Interface element
};
void write_config(const Config &config = Config(), const std::string &path = CONFIG_PATH);

// nas-sim on 127.0.0.1:SIM_PORT with the administrator "admin" (password
// ADMIN_PASSWORD) and its log at SIM_LOG, plus the extra arguments. Stopped when
// destroyed.
class NasSim {
public:
    explicit NasSim(const std::vector<std::string> &extra = {}, bool default_admin = true);
    ~NasSim();
    NasSim(const NasSim &) = delete;
    NasSim &operator=(const NasSim &) = delete;

    // The logged requests, with every session id replaced by "SID".
    std::vector<std::string> log() const;
    // The paths (with their query) of the logged requests, without the "sid" parameter.
    std::vector<std::string> paths() const;
    // The session ids handed out so far (from the log's sid parameters).
    void clear_log() const;

private:
    std::unique_ptr<testsupport::ChildProcess> sim_;
};

// Whether text matches pattern, where "{N}" stands for a run of digits.
bool matches(const std::string &pattern, const std::string &text);

} // namespace nastest

#endif
