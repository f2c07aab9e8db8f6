/*
 * Keeps one worker process running per slot. The constructor binds all the sockets, then run()
 * blocks the signals, forks the workers and loops: it waits for a signal or a short tick, collects
 * ended children and refills empty slots. A worker that ends is replaced, but one that reports a
 * failed setup makes the master stop everything with status 1, as does a failed fork. A slot's pid
 * of 0 means that no worker runs in it, and starting, reaping and stopping all rely on this.
 */
#include "master.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "host_log.h"
#include "listener.h"
#include "worker.h"

namespace soapengine::host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRestartInterval = std::chrono::seconds(1);  // at most one start per slot and interval
constexpr auto kStopGrace = std::chrono::seconds(10);       // before stopping workers hard

struct Slot {
    std::unique_ptr<Listener> listener;  // the worker's own socket on the common port
    pid_t pid = 0;
    Clock::time_point started{};
};

class Master {
public:
    // Binds every worker's socket; throws std::runtime_error when the port cannot be had.
    explicit Master(const Options& options) : options_(options) {
        sigemptyset(&signals_);
        for (int s : {SIGTERM, SIGINT, SIGCHLD}) sigaddset(&signals_, s);
        slots_.resize(options.workers);
        Listener::ensurePortFree(options.port);
        // The master keeps each socket open across restarts, so a replacement worker inherits the
        // same socket, along with connections still waiting in its queue.
        for (Slot& slot : slots_) slot.listener = std::make_unique<Listener>(options.port);
    }

    int run() {
        // Blocked before the first fork, so that the end of a worker that dies at once stays
        // pending for sigtimedwait. Children inherit this mask.
        sigprocmask(SIG_BLOCK, &signals_, nullptr);
        for (Slot& slot : slots_)
            if (!start(slot)) return stopAll(1);
        HOST_LOG_INFO("master listening on port %u with %u workers", options_.port, options_.workers);
        for (;;) {
            timespec tick{0, 200 * 1000 * 1000};
            // After 200 ms without a signal this returns -1 and the loop goes on, because a slot
            // may become due for a restart when no signal arrives.
            int signal = sigtimedwait(&signals_, nullptr, &tick);
            if (signal == SIGTERM || signal == SIGINT) {
                HOST_LOG_INFO("master stopping on signal %d", signal);
                return stopAll(0);
            }
            if (!reap()) return stopAll(1);
            for (Slot& slot : slots_)
                if (slot.pid == 0 && Clock::now() - slot.started >= kRestartInterval && !start(slot))
                    return stopAll(1);
        }
    }

private:
    bool start(Slot& slot) {
        // The interval counts from the start, not from the end: a worker that dies after 0.3 s is
        // replaced about 0.7 s later, one that ran for an hour at the next pass.
        slot.started = Clock::now();
        pid_t pid = fork();
        if (pid < 0) {
            HOST_LOG_ERROR("cannot start a worker: %s", std::strerror(errno));
            return false;
        }
        if (pid == 0) {
            // An exception leaving runWorker keeps this status, so it counts as a failed setup and
            // the master does not restart in a loop.
            int status = kWorkerSetupFailed;
            try {
                status = runWorker(options_, slot.listener->fd());
            } catch (...) {
            }
            _exit(status);  // no exit handlers: the service library may still run threads
        }
        slot.pid = pid;
        HOST_LOG_INFO("worker %d started", static_cast<int>(pid));
        return true;
    }

    // Collects ended workers; false when one could not set itself up.
    bool reap() {
        bool fine = true;
        for (;;) {
            int status = 0;
            // Several children may end behind a single SIGCHLD, so this repeats until waitpid has
            // no more to report.
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0) return fine;
            for (Slot& slot : slots_) {
                if (slot.pid != pid) continue;
                slot.pid = 0;
                if (WIFEXITED(status) && WEXITSTATUS(status) == kWorkerSetupFailed) {
                    HOST_LOG_ERROR("worker %d could not set itself up", static_cast<int>(pid));
                    fine = false;
                } else {
                    HOST_LOG_WARNING("worker %d ended (%s %d); starting another", static_cast<int>(pid),
                                     WIFSIGNALED(status) ? "signal" : "status",
                                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
                }
            }
        }
    }

    int stopAll(int exitStatus) {
        for (Slot& slot : slots_)
            if (slot.pid > 0) kill(slot.pid, SIGTERM);
        auto deadline = Clock::now() + kStopGrace;
        while (running() > 0) {
            int status = 0;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                forget(pid);
                continue;
            }
            // No children are left although a slot still holds a pid; without this the loop would
            // wait on.
            if (pid < 0 && errno == ECHILD) break;
            if (Clock::now() >= deadline) {
                for (Slot& slot : slots_)
                    if (slot.pid > 0) {
                        HOST_LOG_WARNING("worker %d did not stop; killing it", static_cast<int>(slot.pid));
                        kill(slot.pid, SIGKILL);
                    }
                // The killed workers must still be collected, so the loop goes on, and the new
                // deadline keeps it from sending SIGKILL at every 20 ms pass.
                deadline = Clock::now() + kStopGrace;
            }
            usleep(20 * 1000);
        }
        HOST_LOG_INFO("master stopped");
        return exitStatus;
    }

    int running() const {
        int count = 0;
        for (const Slot& slot : slots_) count += slot.pid > 0;
        return count;
    }

    void forget(pid_t pid) {
        for (Slot& slot : slots_)
            if (slot.pid == pid) slot.pid = 0;
    }

    // Only a reference, so the caller's options must outlive the master.
    const Options& options_;
    sigset_t signals_;
    std::vector<Slot> slots_;
};

}  // namespace

int runMaster(const Options& options) {
    try {
        return Master(options).run();
    } catch (const std::exception& e) {
        HOST_LOG_ERROR("cannot serve: %s", e.what());
        return 1;
    }
}

}  // namespace soapengine::host
