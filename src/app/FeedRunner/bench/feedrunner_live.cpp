// The daemon live: ring-writer paces a 60 s MPEG-2 1080i25 20 Mbit/s stream with AC-3 at
// four times real time into ring 1235 while FeedRunner plays it and frameringcheck drains
// its output rings. Prints the frames written per second, the worker's CPU time per frame
// beside that of ffmpeg copying both streams of the same file in the same run, their
// ratio, and whether the worker logged a "Timeout reading input" or a lost
// synchronisation. Uses the appliance's paths and SysV rings: run it under scripts/sandbox:
//   scripts/sandbox build/bench/feedrunner_live
#include "bench_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using benchprocess::Process;

namespace {

constexpr const char *STREAM = "bench_mpeg2_1080i25_20M_ac3.ts";
constexpr double PACE = 4.0;
constexpr double STREAM_SECONDS = 60.0;
constexpr const char *STREAMER_LOG = "/quorin/log/streamer.log";
constexpr const char *STREAMER_PID = "/tmp/snmp/streamer_pid";

// User + system CPU seconds of a running process; -1 when it is gone.
double cpuSeconds(pid_t pid)
{
    const std::string stat = benchprocess::readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command name: state is field 3; utime and stime are 14 and 15.
    const char *p = stat.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Log lines holding the text, split into those stamped before the given time and the rest
// (the engine log stamps "[Sat Dec 26 21:11:42 2026]" in local time).
void count(const std::string &log, const std::string &what, time_t before, int &early, int &late)
{
    early = late = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) {
        const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        struct tm stamp = {};
        stamp.tm_isdst = -1;
        const bool dated = log[start] == '[' && strptime(log.c_str() + start + 1, "%a %b %d %H:%M:%S %Y", &stamp);
        ++(dated && mktime(&stamp) < before ? early : late);
    }
}

}  // namespace

int main()
{
    if (!benchprocess::exists(FEEDRUNNER)) {
        printf("%s is missing (the player daemon): feedrunner_live skipped\n", FEEDRUNNER);
        return 0;
    }
    printf("Making the benchmark stream in %s ...\n", BENCH_MEDIA_DIR);
    fflush(stdout);
    Process make;
    make.start({"python3", PLAYER_MEDIA_SCRIPT, BENCH_MEDIA_DIR, "--bench", "--only", "bench_mpeg2_1080i25_20M_ac3"});
    if (!make.wait(1800) || make.status != 0) {
        printf("making the stream failed (%d)\n", make.status);
        return 1;
    }
    const std::string file = std::string(BENCH_MEDIA_DIR) + "/" + STREAM;
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        perror(file.c_str());
        return 1;
    }
    char work[] = "/tmp/feedrunner_live.XXXXXX";
    if (!mkdtemp(work)) {
        perror("mkdtemp");
        return 1;
    }
    mkdir("/quorin", 0755);
    mkdir("/quorin/log", 0755);
    mkdir("/tmp/snmp", 0755);

    // ffmpeg copying both streams.
    Process ff;
    const std::string ffOut = std::string(work) + "/ffmpeg.txt";
    ff.start(benchprocess::ffmpegArgs(file, "copy"), ffOut);
    ff.wait();
    const long long ffFrames = benchprocess::lastNumberAfter(benchprocess::readText(ffOut), "frame=");

    // The reader first, then the daemon on the default input ring, then the stream.
    const std::string ready = std::string(work) + "/reader.ready", readerOut = std::string(work) + "/reader.txt";
    Process reader;
    reader.start({FRAMERINGCHECK, "-q", "--follow", "--ready", ready}, readerOut, readerOut + ".err");
    for (int i = 0; i < 1000 && !benchprocess::exists(ready); ++i)
        usleep(5000);
    Process daemonStart;
    daemonStart.start({FEEDRUNNER});
    daemonStart.wait(30);
    pid_t worker = 0;
    for (int i = 0; i < 1000 && worker <= 0; ++i) {
        worker = pid_t(atol(benchprocess::readText(STREAMER_PID).c_str()));
        if (worker <= 0)
            usleep(10000);
    }
    if (worker <= 0) {
        printf("FeedRunner wrote no %s; see %s\n", STREAMER_PID, STREAMER_LOG);
        kill(reader.pid, SIGTERM);
        reader.wait(10);
        return 1;
    }
    usleep(500000);  // the worker sets up its rings
    const double cpuBefore = cpuSeconds(worker);
    const long long rate = (long long)(double(st.st_size) / STREAM_SECONDS * PACE);
    // The last byte is due this long after the start; later log lines belong to the stop.
    const time_t streamEnd = time(nullptr) + time_t(STREAM_SECONDS / PACE);
    Process writer;
    writer.start({RING_WRITER, "-r", std::to_string(rate), "-s", "3", file}, "", std::string(work) + "/ring-writer.txt");
    writer.wait(STREAM_SECONDS / PACE * 4 + 30);
    // ring-writer gives up its wait for the acknowledgement of the stop after 10 s, but the
    // worker takes the stop only once its read of the stream's last bytes has waited out its
    // limit of 3.5 s, and the demultiplexer may read again: the stop's last log line tells
    // when it was taken.
    const double writerEnd = benchprocess::monotonicSeconds();
    double stopTaken = -1;
    for (int i = 0; i < 6000 && stopTaken < 0; ++i) {
        if (benchprocess::readText(STREAMER_LOG).find("frames processed.") != std::string::npos)
            stopTaken = benchprocess::monotonicSeconds() - writerEnd;
        else
            usleep(10000);
    }
    usleep(500000);
    const double cpuAfter = cpuSeconds(worker);
    kill(worker, SIGTERM);  // the worker's handler ends the daemon's whole process group
    usleep(200000);
    kill(reader.pid, SIGTERM);
    reader.wait(10);

    const std::string summary = "\n" + benchprocess::readText(readerOut) + benchprocess::readText(readerOut + ".err");
    const long long frames = benchprocess::lastNumberAfter(summary, "\nframes ");
    const long long clips = benchprocess::lastNumberAfter(summary, " clips ");
    const double span = benchprocess::lastDecimalAfter(summary, "\nspan ");
    const std::string log = benchprocess::readText(STREAMER_LOG);
    printf("%s at %.0fx real time into ring 1235 (%lld bytes/s), ring-writer ended with %d after %.2f s\n", STREAM,
           PACE, rate, writer.status, writer.wallSeconds);
    if (stopTaken < 0)
        printf("  the worker never took the stop status 3 (waited 60 s after ring-writer ended)\n");
    else if (writer.status == 1)
        printf("  the worker took the stop status 3 about %.1f s after the last byte, after ring-writer's 10 s wait "
               "for it (its reads of the last bytes first wait out their 3.5 s each)\n",
               10.0 + stopTaken);
    else
        printf("  the worker acknowledged the stop status 3 within ring-writer's 10 s\n");
    if (frames <= 0 || ffFrames <= 0 || cpuAfter < 0) {
        printf("no figures: the reader saw %lld frames, ffmpeg %lld; the reader's output:\n%s\nthe worker's log:\n%s\n",
               frames, ffFrames, summary.c_str() + 1, log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
        return 1;
    }
    const double workerPerFrame = (cpuAfter - cpuBefore) / double(frames);
    const double ffPerFrame = ff.cpuSeconds / double(ffFrames);
    printf("  frames written: %lld in %lld clips in %.2f s from the first to the last: %.1f frames/s (%.1f x real time)\n",
           frames, clips, span, span > 0 ? double(frames) / span : 0.0, span > 0 ? double(frames) / span / 25.0 : 0.0);
    printf("  worker CPU: %.3f s, %.1f us per frame\n", cpuAfter - cpuBefore, workerPerFrame * 1e6);
    printf("  ffmpeg -c:v copy -c:a copy: %lld frames, CPU %.3f s, %.1f us per frame\n", ffFrames, ff.cpuSeconds,
           ffPerFrame * 1e6);
    printf("  ratio worker / ffmpeg CPU per frame: %.2f\n", ffPerFrame > 0 ? workerPerFrame / ffPerFrame : 0.0);
    int timeouts, timeoutsAfter, lost, lostAfter;
    count(log, "Timeout reading input", streamEnd, timeouts, timeoutsAfter);
    count(log, "Sync lost.", streamEnd, lost, lostAfter);
    printf("  while the stream came: \"Timeout reading input\" logged %d times, \"Sync lost.\" %d times\n", timeouts, lost);
    printf("  after its end: \"Timeout reading input\" %d times, \"Sync lost.\" %d times\n", timeoutsAfter, lostAfter);
    return 0;
}
