// FeedRunner live: ring-writer paces a 60 s MPEG-2 1080i25 stream with AC-3 5.1 at four
// times real time into ring 1235 while the FeedRunner daemon plays it into its output
// rings and frameringcheck drains them as the frame server would; beside it ffmpeg copies
// the same file's video and audio to the null muxer in the same run. Prints the frames
// written per second, the worker's CPU time per frame beside ffmpeg's, their ratio, and
// whether the player logged an input time-out or a lost synchronisation. Uses the fixed
// paths, SysV rings and a daemon: run it under scripts/sandbox:
//   scripts/sandbox build/bench/feedrunner_live
#include "bench_process.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include <sys/stat.h>

using benchprocess::Process;

namespace {

constexpr double SPEED = 4;
constexpr double SECONDS = 60;
const char *const FILE_NAME = "bench_mpeg2_1080i25_20M_ac3.ts";
const char *const PID_FILE = "/tmp/snmp/streamer_pid";
const char *const LOG = "/quorin/log/streamer.log";

// User and system time of a running process, from /proc; -1 once it is gone.
double cpuOf(pid_t pid)
{
    const std::string stat = benchprocess::readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    unsigned long long utime = 0, stime = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &utime,
               &stime) != 3 ||
        state == 'Z')
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

pid_t parentOf(pid_t pid)
{
    const std::string stat = benchprocess::readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    int parent = -1;
    if (close == std::string::npos || sscanf(stat.c_str() + close + 2, "%*c %d", &parent) != 1)
        return -1;
    return parent;
}

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Log lines holding part stamped before the time when (the writer's end; the read that
// waits for more data after the stream's end times out by design), and all of them.
void countLines(const std::string &log, const std::string &part, time_t when, size_t &before, size_t &all)
{
    before = all = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) == std::string::npos)
            continue;
        ++all;
        struct tm stamp = {};
        stamp.tm_isdst = -1;
        if (strptime(line.c_str(), "[%a %b %d %H:%M:%S %Y]", &stamp) && mktime(&stamp) < when)
            ++before;
    }
}

}  // namespace

int main()
{
    printf("Making the benchmark stream in %s ...\n", BENCH_MEDIA_DIR);
    fflush(stdout);
    Process make;
    make.start({"python3", PLAYER_MEDIA_SCRIPT, BENCH_MEDIA_DIR, "--bench"}, "", "");
    if (!make.wait(1800) || make.status != 0) {
        printf("making the stream failed (%d)\n", make.status);
        return 1;
    }
    const std::string file = std::string(BENCH_MEDIA_DIR) + "/" + FILE_NAME;
    char work[] = "/tmp/feedrunner_live.XXXXXX";
    if (!mkdtemp(work)) {
        perror("mkdtemp");
        return 1;
    }
    printf("%s, %g s, played at %g x real time\n", FILE_NAME, SECONDS, SPEED);

    // ffmpeg on the same file.
    Process ff;
    const std::string ffOut = std::string(work) + "/ffmpeg.txt";
    ff.start(benchprocess::ffmpegArgs(file, "copy"), ffOut, "");
    ff.wait();
    const long long ffFrames = benchprocess::lastNumberAfter(benchprocess::readText(ffOut), "frame=");
    if (ff.status != 0 || ffFrames <= 0) {
        printf("ffmpeg failed (%d)\n", ff.status);
        return 1;
    }

    // The player: reader first, then the daemon, then the paced writer ending with quit.
    for (const char *dir : {"/quorin/log", "/tmp/snmp"})
        mkdir(dir, 0755);
    unlink(PID_FILE);
    const std::string ready = std::string(work) + "/reader.ready", readerOut = std::string(work) + "/reader.txt";
    Process reader;
    reader.start({FRAMERINGCHECK, "-q", "--ready", ready}, readerOut);
    for (int i = 0; i < 2000 && !benchprocess::exists(ready); ++i)
        usleep(5000);
    Process daemon;
    daemon.start({FEEDRUNNER}, "", "");
    daemon.wait(20);
    pid_t worker = 0;
    for (int i = 0; i < 2000 && worker <= 0; ++i) {
        worker = pid_t(atoi(benchprocess::readText(PID_FILE).c_str()));
        if (worker <= 0 || cpuOf(worker) < 0 || count(benchprocess::readText(LOG), "Connecting to read input") == 0) {
            worker = 0;
            usleep(5000);
        }
    }
    if (worker <= 0) {
        printf("FeedRunner did not start; see %s\n", LOG);
        return 1;
    }
    const pid_t watchdog = parentOf(worker);
    struct stat st;
    stat(file.c_str(), &st);
    const long long rate = (long long)(double(st.st_size) / SECONDS * SPEED);
    Process writer;
    writer.start({RING_WRITER, "-r", std::to_string(rate), "-s", "-1", file}, "", std::string(work) + "/writer.txt");
    double workerCpu = 0;
    time_t writerEnd = 0;
    while (writer.pid > 0) {
        const double cpu = cpuOf(worker);
        if (cpu >= 0)
            workerCpu = cpu;
        if (benchprocess::monotonicSeconds() - writer.started > SECONDS / SPEED * 3)
            break;
        int raw;
        if (waitpid(writer.pid, &raw, WNOHANG) == writer.pid) {
            writer.wallSeconds = benchprocess::monotonicSeconds() - writer.started;
            writer.pid = -1;
            writerEnd = time(nullptr);
        } else {
            usleep(20000);
        }
    }
    for (int i = 0; i < 500 && cpuOf(worker) >= 0; ++i) {  // the worker ends on the quit status
        workerCpu = cpuOf(worker) >= 0 ? cpuOf(worker) : workerCpu;
        usleep(10000);
    }
    kill(reader.pid, SIGTERM);
    reader.wait(30);
    if (watchdog > 1)
        kill(watchdog, SIGKILL);

    const std::string summary = benchprocess::readText(readerOut);
    // The summary line "frames N clips ..." (the first line with -q).
    const size_t total = summary.compare(0, 7, "frames ") == 0 ? 0 : summary.find("\nframes ");
    const long long frames =
        total == std::string::npos ? -1 : strtoll(summary.c_str() + total + (total ? 8 : 7), nullptr, 10);
    const std::string log = benchprocess::readText(LOG);
    if (frames <= 0 || writer.wallSeconds <= 0) {
        printf("the player wrote no frames; see %s\n", LOG);
        return 1;
    }
    const double playerPerFrame = workerCpu / double(frames) * 1000;
    const double ffPerFrame = ff.cpuSeconds / double(ffFrames) * 1000;
    printf("  FeedRunner: %lld frames written in %.2f s: %.1f frames/s (%.2f x real time)%s\n", frames,
           writer.wallSeconds, double(frames) / writer.wallSeconds, double(frames) / writer.wallSeconds / 25,
           summary.find("\nok\n") != std::string::npos ? "" : ", the reader found faults");
    printf("  worker CPU %.2f s: %.3f ms per frame\n", workerCpu, playerPerFrame);
    printf("  ffmpeg -c:v copy -c:a copy: %lld frames, CPU %.2f s: %.3f ms per frame\n", ffFrames, ff.cpuSeconds,
           ffPerFrame);
    printf("  CPU per frame, FeedRunner / ffmpeg: %.2f\n", ffPerFrame > 0 ? playerPerFrame / ffPerFrame : 0);
    for (const char *part : {"Timeout reading input", "Sync lost."}) {
        size_t before = 0, all = 0;
        countLines(log, part, writerEnd, before, all);
        printf("  \"%s\" logged while the stream was written: %s (%zu; %zu in all, the rest after its end)\n", part,
               before ? "yes" : "no", before, all);
    }
    return 0;
}
