// The player's start and frame loop on a file, writing the output rings while a reader
// drains them, against ffmpeg demultiplexing the same file (video copied, audio to 24-bit
// PCM, and copied for the pass-through stream) in the same run:
//   - a 60 s MPEG-2 1080i25 stream at 20 Mbit/s with AC-3 5.1;
//   - a 60 s H.264 1080i29.97 MBAFF stream with AAC 5.1 at 44.1 kHz.
// Prints, per stream, the frames per second of each, their ratio and the multiple of real
// time. The streams are made once (build/test-media/bench). Uses the player's SysV rings:
// run it under scripts/sandbox:
//   scripts/sandbox build/bench/player_throughput
#include "bench_process.h"

#include <cstdio>
#include <string>
#include <vector>

using benchprocess::Process;

namespace {

struct Stream {
    const char *name;
    const char *file;
    double rate;  // frames per second
    std::vector<const char *> ffmpegAudio;
};

const Stream STREAMS[] = {
    {"MPEG-2 1080i25 20 Mbit/s, AC-3 5.1", "bench_mpeg2_1080i25_20M_ac3.ts", 25.0, {"pcm_s24le", "copy"}},
    {"H.264 1080i29.97 MBAFF, AAC 5.1 44.1 kHz", "bench_h264_1080i2997_aac.ts", 30000.0 / 1001, {"pcm_s24le"}},
};

void line(const char *who, long long frames, double seconds, double cpu, double rate)
{
    const double fps = seconds > 0 ? double(frames) / seconds : 0;
    printf("  %-28s %6lld frames in %7.2f s (cpu %7.2f s): %8.1f frames/s, %6.1f x real time\n", who, frames,
           seconds, cpu, fps, fps / rate);
}

// The player on one file: the reader first, then streamrun until the input ends. Its frame
// count is the reader's.
bool player(const std::string &file, const std::string &work, long long &frames, Process &run)
{
    const std::string ready = work + "/reader.ready", readerOut = work + "/reader.txt", log = work + "/streamrun.log";
    unlink(ready.c_str());
    Process reader;
    if (!reader.start({FRAMERINGCHECK, "-q", "-t", "30000", "--ready", ready}, readerOut)) {
        printf("  cannot start %s\n", FRAMERINGCHECK);
        return false;
    }
    for (int i = 0; i < 1000 && !benchprocess::exists(ready); ++i)
        usleep(5000);
    run.start({STREAMRUN, "-i", file}, "", log);
    run.wait();
    reader.wait(60);
    const std::string summary = benchprocess::readText(readerOut);
    frames = benchprocess::lastNumberAfter("\n" + summary, "\nframes ");  // the summary line
    if (run.status != 0 || frames <= 0) {
        printf("  streamrun ended with %d, the reader saw %lld frames; see %s\n", run.status, frames, log.c_str());
        return false;
    }
    if (summary.find("\nok\n") == std::string::npos)
        printf("  the reader found faults: %s\n", summary.substr(summary.rfind("\nframes ") + 1).c_str());
    return true;
}

}  // namespace

int main()
{
    printf("Making the benchmark streams in %s ...\n", BENCH_MEDIA_DIR);
    fflush(stdout);
    Process make;
    make.start({"python3", PLAYER_MEDIA_SCRIPT, BENCH_MEDIA_DIR, "--bench"}, "", "");
    if (!make.wait(1800) || make.status != 0) {
        printf("making the streams failed (%d)\n", make.status);
        return 1;
    }
    char work[] = "/tmp/player_throughput.XXXXXX";
    if (!mkdtemp(work)) {
        perror("mkdtemp");
        return 1;
    }
    const bool havePlayer = benchprocess::exists(STREAMRUN);
    if (!havePlayer)
        printf("%s is missing (built with the player's stream engine): the player's figures are skipped\n",
               STREAMRUN);
    for (const Stream &s : STREAMS) {
        const std::string file = std::string(BENCH_MEDIA_DIR) + "/" + s.file;
        printf("%s (%s)\n", s.name, s.file);
        std::vector<std::pair<const char *, double>> ffmpegFps;
        for (const char *audio : s.ffmpegAudio) {
            Process ff;
            const std::string out = std::string(work) + "/ffmpeg.txt";
            ff.start(benchprocess::ffmpegArgs(file, audio), out, "");
            ff.wait();
            const long long frames = benchprocess::lastNumberAfter(benchprocess::readText(out), "frame=");
            if (ff.status != 0 || frames <= 0) {
                printf("  ffmpeg -c:a %s failed (%d)\n", audio, ff.status);
                continue;
            }
            line((std::string("ffmpeg -c:a ") + audio).c_str(), frames, ff.wallSeconds, ff.cpuSeconds, s.rate);
            ffmpegFps.emplace_back(audio, double(frames) / ff.wallSeconds);
        }
        if (!havePlayer)
            continue;
        long long frames = 0;
        Process run;
        if (!player(file, work, frames, run))
            continue;
        line("streamrun -i (rings, reader)", frames, run.wallSeconds, run.cpuSeconds, s.rate);
        for (const auto &f : ffmpegFps)
            printf("  ratio streamrun / ffmpeg -c:a %s: %.2f\n", f.first, double(frames) / run.wallSeconds / f.second);
    }
    return 0;
}
