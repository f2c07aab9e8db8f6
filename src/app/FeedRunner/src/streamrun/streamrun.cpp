// streamrun [--detect] [-o VIDEO AUDIO] [-timer MS] -i PATH: runs the stream engine on a
// transport-stream file in the foreground the way FeedRunner's worker does in source-file
// mode, its log on standard error. With --detect, one stream start: exit 0 when it
// succeeds, 1 when it fails. Otherwise the source-file loop until it ends: exit 0 when the
// loop ended at the end of the input (the demultiplexer found nothing more to read and the
// file is at its end), 1 when a start failed or the loop ended on any other error.
#include "MediaStreams/EngineLog.h"
#include "MediaStreams/SourceFileLoop.h"
#include "MediaStreams/StreamEngine.h"
#include "feedrunner_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

const char *const USAGE = "usage: streamrun [--detect] [-o VIDEO AUDIO] [-timer MS] -i PATH\n";

struct Options {
    bool detect = false;
    std::string source, video, audio;
    int timer = 0;
};

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--detect")
            options.detect = true;
        else if (arg == "-o" && i + 2 < argc) {
            options.video = argv[++i];
            options.audio = argv[++i];
        } else if (arg == "-timer" && i + 1 < argc) {
            char *end = nullptr;
            options.timer = int(strtol(argv[++i], &end, 10));
            if (*end || options.timer < 0)
                return false;
        } else if (arg == "-i" && i + 1 < argc)
            options.source = argv[++i];
        else
            return false;
    }
    return !options.source.empty();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    if (!parse(argc, argv, options)) {
        fputs(USAGE, stderr);
        return 2;
    }
    StreamEngine engine(StreamEngine::INPUT_BUFFER_SIZE, StreamEngine::PACKET_SIZE_LIMIT);
    if (!engine.message.empty()) {
        logMessage(LOG_ERROR, engine.message, true);
        return 1;
    }
    engine.sourcePath = options.source;
    engine.videoDestPath = options.video;
    engine.audioDestPath = options.audio;
    engine.readDelayMs = options.timer;
    StreamEngine::writeStatusFile(feedrunner::STREAMER_PID_FILE, std::to_string(long(getpid())));
    engine.publishCaptureNames();
    readConfiguredAudioDelay(engine);  // detection turns it into the offset
    engine.selector.selectionChanged();
    if (!engine.setUpRings()) {
        logMessage(LOG_ERROR, engine.message, true);
        return 1;
    }
    if (options.detect) {
        if (engine.startStream(true))
            return 0;
        logMessage(LOG_ERROR, engine.message, true);
        return 1;
    }
    SourceFileLoop loop(engine);
    loop.run();
    // The probe may read a short file to its end before anything is played: the end of the
    // file alone says nothing about how the loop ended.
    const bool atEnd = !loop.startFailed() && loop.endResult() == StreamEngine::FRAME_INPUT_FAILED && loop.inputAtEnd();
    loop.logClosing();
    return atEnd ? 0 : 1;
}
