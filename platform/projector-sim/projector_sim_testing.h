// For tests: projector-sim as the peer of the programs under test.
#ifndef PROJECTOR_SIM_TESTING_H
#define PROJECTOR_SIM_TESTING_H

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "test_process.h"

namespace projector_testing {

using testsupport::lines;
using testsupport::readFile;

inline void write_file(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    rename(tmp.c_str(), path.c_str());
}

// projector-sim serving at address:port, with its state and log files under /tmp.
class ProjectorSim {
public:
    static constexpr int WAIT_MS = 5000;  // bound on waiting for its start or a log line

    // mode "sdcp": extra holds --fail and the like; the state file starts with state.
    ProjectorSim(const std::string &mode, const std::string &address, int port, const std::string &state,
                 std::vector<std::string> extra = {})
        : tag_("sim-" + address + "-" + std::to_string(port)),
          state_("/tmp/" + tag_ + ".state"),
          log_("/tmp/" + tag_ + ".log")
    {
        write_file(state_, state);
        write_file(log_, "");
        std::vector<std::string> args{mode, "--listen", address + ":" + std::to_string(port), "--log", log_};
        if (mode == "sdcp") {
            args.push_back("--state");
            args.push_back(state_);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        process_.reset(new testsupport::ChildProcess(PROJECTOR_SIM_PATH, args));
        ready_ = process_->waitForErr("listening", WAIT_MS);
    }
    bool ready() const { return ready_; }
    void setState(const std::string &state) { write_file(state_, state); }
    std::string state() const { return readFile(state_); }
    std::string log() const { return readFile(log_); }
    // The requests received so far, as hex.
    std::vector<std::string> requests() const { return prefixed("> "); }
    std::vector<std::string> replies() const { return prefixed("< "); }
    bool waitForLog(const std::string &text, int ms = WAIT_MS) { return testsupport::waitForText(log_, text, ms); }

private:
    std::vector<std::string> prefixed(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const auto &l : lines(log()))
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l.substr(prefix.size()));
        return out;
    }
    std::string tag_, state_, log_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    bool ready_ = false;
};

}  // namespace projector_testing

#endif
