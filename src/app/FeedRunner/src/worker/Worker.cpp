// The worker: command line, engine, configuration files and the status loop.
#include "worker/Worker.h"

#include "MediaStreams/EngineLog.h"
#include "MediaStreams/FrameTiming.h"
#include "MediaStreams/OutputFeedConfig.h"
#include "MediaStreams/SourceFileLoop.h"
#include "MediaStreams/StreamEngine.h"
#include "MediaStreams/StreamSelector.h"
#include "MediaStreams/Sync.h"
#include "TsSplitter/tss.h"
#include "dcinema-toolkit/posix.h"
#include "feedrunner_paths.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace feedrunner {

namespace {

// Turns one worker process's command line into a configured StreamEngine and plays its input until
// it is told to stop. runWorker builds the engine, applies the options and hands both to Worker,
// which runs setUp, setUpOutput and then the loop in run. A live turn compares the input's status
// word with the run state kept in the engine and starts, feeds or stops the stream; with a source
// path SourceFileLoop takes the turns instead. Every re-sync drops the run state to 0, so the next
// turn with status 1 opens the input again. createDestinationFiles acts earlier, and its flag
// reaches the workers by fork.
constexpr int64_t CHECK_PERIOD_SECONDS = 4;  // configuration files are looked at after more than this
// A live turn with input status 0 or 2 sleeps this long, 30 ms, so that waiting is no busy loop.
constexpr unsigned long IDLE_SLEEP_US = 30000;

// Set by createDestinationFiles in the daemon's first process, inherited by every worker.
bool destinationsCreated = false;

// Leaves out the program's name; an argc of 0 gives an empty list, not a range that starts past
// its end.
std::vector<std::string> argumentsOf(int argc, char **argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void info(const std::string &text) { logMessage(LOG_INFO, text, true); }

// The format may hold one conversion at most, and it must be %lld to match the value. Text beyond
// 159 characters is cut.
std::string printed(const char *format, long long value)
{
    char text[160];
    snprintf(text, sizeof text, format, value);
    return text;
}

// A clock that ignores changes of the system time keeps the check period right. 12 s and
// 345,678,901 ns give 12345.
int64_t monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void logBanner()
{
    const std::string rule(71, '#');
    char version[160];
    snprintf(version, sizeof version, "%s (%s %s)", "Tavix Labs Software Version 3.2.31-0",
             "MPEG_Courier version", "1.3.25");
    for (const std::string &line : {rule, std::string(" "), std::string(version), std::string(" "), rule})
        info(line);
}

// The worker's process id into the status file the SNMP agent reads.
void writePidFile()
{
    StreamEngine::writeStatusFile(STREAMER_PID_FILE, std::to_string(long(getpid())));
}

class Worker {
public:
    // Only references are kept, so the engine, the options and the source loop must outlive the
    // worker; runWorker declares all three before it.
    Worker(StreamEngine &engine, const WorkerOptions &options, SourceFileLoop &sourceLoop)
        : m_engine(engine), m_options(options), m_source_loop(sourceLoop)
    {
    }

    void setUp();
    bool setUpOutput();
    void run();

private:
    bool keyboard();
    bool liveTurn();
    void checkFiles();
    void checkAudioDelay();
    void resync();
    void startRun();
    void processFrame();
    void startLive();
    void stop(int32_t status);

    StreamEngine &m_engine;
    const WorkerOptions &m_options;
    SourceFileLoop &m_source_loop;
    std::string m_delay_path;  // the watched audio-delay file, empty when none
    // The file time last acted on. Any difference counts as a change, an older time too, and a
    // negative time is handled as a missing file.
    int64_t m_delay_time = -1;
    int64_t m_discard_time = -1;
    int64_t m_last_check = 0;
};

void Worker::setUp()
{
    StreamEngine &e = m_engine;
    // Audio delay: the first file that exists is the watched one once it has been read.
    if (const char *path = readConfiguredAudioDelay(e)) {
        // Without a file at start the path stays empty, and checkAudioDelay then returns at once
        // for the whole life of this worker.
        m_delay_path = path;
        m_delay_time = CStreamSelector::fileTime(path);
    }
    m_discard_time = CStreamSelector::fileTime(DISCARD_PCM_PAD_FILE);

    OutputFeedConfig &config = OutputFeedConfig::instance();
    if (config.feedMode()) {
        // With both ids given the input feed wins. Only the output feed's branch sets the PID
        // filter, because only there does the configuration name the PIDs.
        if (m_options.inputFeedId >= 0) {
            info(printed("##### Feed Input source id: %lld.", m_options.inputFeedId));
            config.setValue(0, m_options.inputFeedId);
            e.connectInputFeed(m_options.inputFeedId);
        } else {
            info(printed("##### Feed Output source id: %lld.", m_options.outputFeedId));
            // Loaded before the filter is set, since selectConfiguredPids takes its PIDs from this
            // configuration.
            config.reload();
            e.connectConfiguredFeed();
            selectConfiguredPids(m_engine.splitter);
        }
    }
}

bool Worker::setUpOutput()
{
    StreamEngine &e = m_engine;
    // The result is dropped on purpose: nothing plays yet, so a change seen here needs no re-sync.
    e.selector.selectionChanged();
    m_discard_time = CStreamSelector::fileTime(DISCARD_PCM_PAD_FILE);
    if (!e.setUpRings()) {
        info(e.message);
        return false;
    }
    if (e.audioCaptureName != DEFAULT_AUDIO_CAPTURE_NAME)
        for (const char *line :
             {" ", "Live capture audio input parameters detected. Press 'a' then enter to start audio capture.", " "})
            info(line);
    if (e.videoCaptureName != DEFAULT_VIDEO_CAPTURE_NAME)
        for (const char *line :
             {" ", "Live capture video input parameters detected. Press 'v' then enter to start video capture.", " "})
            info(line);
    return true;
}

// One byte from standard input, without waiting; false for "q".
bool Worker::keyboard()
{
    if (!m_options.interactive)
        return true;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0 || !(input.revents & POLLIN))
        return true;
    char key = 0;
    // End of input or a failed read counts as no key, so a closed standard input doesn't end the
    // worker.
    if (read(STDIN_FILENO, &key, 1) != 1)
        return true;
    StreamEngine &e = m_engine;
    switch (key) {
    case 'q':
        return false;
    case 'i':
    case 'I':
        e.verbose = !e.verbose;
        break;
    case 'a':
    case 'A':
        e.captureAudio = !e.captureAudio;
        break;
    case 'v':
    case 'V':
        e.captureVideo = !e.captureVideo;
        break;
    case 'e':
    case 'E':
        e.injectErrors = !e.injectErrors;
        break;
    // The newline of the Enter key lands here on a later turn, because one byte is read per turn.
    // So does 'Q': only the lower-case letter quits.
    default:
        break;
    }
    return true;
}

// Gives up the current synchronisation and input but leaves the output rings alone. Nothing is
// reopened here: liveTurn finds a run state other than 1 and calls startLive while the input
// status is 1.
void Worker::resync()
{
    loseSync(m_engine);
    m_engine.setRunState(0);
    m_engine.closeInput(true);
}

void Worker::startRun()
{
    m_engine.runStart = m_engine.now();
    m_engine.inputBytes = 0;
    m_engine.outputFrames = 0;
}

void Worker::checkAudioDelay()
{
    StreamEngine &e = m_engine;
    if (m_delay_path.empty())
        return;
    const int64_t time = CStreamSelector::fileTime(m_delay_path);
    if (time == m_delay_time)
        return;
    // Kept to tell a new delay from a file that was merely touched: going from 0 to 1 recomputes
    // the offset, rewriting the same 1 doesn't. Neither case forces a re-sync.
    const int32_t before = e.audioDelayFrames;
    if (time >= 0) {
        readAudioDelayFile(e, m_delay_path);
    } else {
        e.audioDelayFrames = 0;
        info("Audio delay reseted to 0 frame");
    }
    m_delay_time = time;
    if (e.audioDelayFrames != before) {
        info("Detected audio_delay modification.");
        computeAudioDelayOffset(e);
    }
}

// The configuration files, after more than CHECK_PERIOD_SECONDS whole seconds.
void Worker::checkFiles()
{
    const int64_t now = monotonicMs();
    // The division drops the fraction: 4,999 ms give 4 and return, 5,000 ms give 5 and go on.
    // Checks are therefore at least five seconds apart.
    if ((now - m_last_check) / 1000 <= CHECK_PERIOD_SECONDS)
        return;
    m_last_check = now;
    StreamEngine &e = m_engine;
    checkAudioDelay();
    // Collects the reasons, so that several files changed within one period cost a single re-sync.
    bool again = false;
    OutputFeedConfig &config = OutputFeedConfig::instance();
    if (config.outputFeedId() >= 0 && config.changed()) {
        info("Feed configuration changed; Forcing re-sync.");
        selectConfiguredPids(m_engine.splitter);
        again = true;
    }
    if (e.selector.selectionChanged()) {
        info("Audio or video stream selection changed; Forcing re-sync.");
        again = true;
    }
    const int64_t discardTime = CStreamSelector::fileTime(DISCARD_PCM_PAD_FILE);
    if (discardTime != m_discard_time) {
        m_discard_time = discardTime;
        // A new file time alone is not enough; the number in the file must also differ from the
        // padding the engine uses.
        if (CStreamSelector::readIntFile(DISCARD_PCM_PAD_FILE) != e.pcmPadding) {
            info("discard_pcm_audio_channel_pad parameter has changed. Forcing re-sync.");
            again = true;
        }
    }
    if (again)
        resync();
}

void Worker::processFrame()
{
    StreamEngine &e = m_engine;
    const int32_t result = e.ProcessAVFrame();
    if (!e.message.empty())
        logMessage(LOG_ERROR, e.message, e.verbose, int64_t(e.frameNumber));
    // These results leave the stream running, the two named ones included. Any other negative
    // result falls through to the re-sync below.
    if (result >= 0 || result == StreamEngine::FRAME_RESYNC || result == StreamEngine::FRAME_AUDIO_SKIPPED)
        return;
    logMessage(LOG_INFO,
               e.message.empty()
                   ? printed("Error ProcessAVFrame:%lld detected! Reset status to idle and try to restart capture...",
                             result)
                   : e.message,
               e.verbose);
    resync();
}

void Worker::startLive()
{
    StreamEngine &e = m_engine;
    startRun();
    info("Start capture status received");
    if (!e.startStream(true)) {
        info(e.message.empty() ? std::string("Error: Failed to detect input stream. Restarting...") : e.message);
        loseSync(e);
        e.setRunState(0);
        return;
    }
    // Counted afresh once the stream is open, so that the time and bytes spent on detecting it
    // don't enter the run's figures.
    startRun();
    e.setRunState(1);
}

void Worker::stop(int32_t status)
{
    StreamEngine &e = m_engine;
    if (e.runState() != status) {
        info("Stop capture (or stream has changed) status received");
        e.closeInput(true);
        // No clip is written any more: the frame server shows black for status 0.
        setOutputRingStatus(e, 0);
        info("End of stream...");
        info(printed("%lld frames processed.", (long long)e.outputFrames));
        e.setRunState(0);
        // Status 3 comes from a writer that waits for this 0 before it ends, so it is given last,
        // after the input has been closed.
        if (status == 3)
            e.acknowledgeInput(0);
    }
    // A status that stays 2 repeats the stop at the pace of the idle status.
    if (status == 2)
        posix_usleep(IDLE_SLEEP_US);
}

// Steps of a live turn; false when the loop ends.
bool Worker::liveTurn()
{
    StreamEngine &e = m_engine;
    const int32_t status = e.inputStatus();
    // The status was read before this check. If the check forces a re-sync while the status is 1,
    // the same turn already starts the stream again.
    checkFiles();
    switch (status) {
    case 0:
        posix_usleep(IDLE_SLEEP_US);
        // Logged and set only on the change to idle, not on each of the sleeping turns that
        // follow.
        if (e.runState() != 0) {
            info("Idle status received");
            e.setRunState(0);
        }
        return true;
    case 1:
        if (e.runState() == 1)
            processFrame();
        else
            startLive();
        return true;
    case 2:
    case 3:
        stop(status);
        return true;
    case -1:
        info("Quit status received");
        e.setRunState(-1);
        info("Quit application status received");
        return false;
    default:
        logMessage(LOG_INFO, printed("Unknown status %lld", status), e.verbose);
        return true;
    }
}

void Worker::run()
{
    // Puts the first look at the files a full period after the start, as setUp and setUpOutput
    // have just read them.
    m_last_check = monotonicMs();
    for (;;) {
        if (!keyboard())
            return;
        // An empty source path means live input. The file checks of this class belong to live
        // turns only.
        const bool more = m_options.sourcePath.empty() ? liveTurn() : m_source_loop.turn();
        if (!more)
            return;
    }
}

// The engine's side of the options.
void applyOptions(StreamEngine &engine, const WorkerOptions &options)
{
    if (options.udp) {
        engine.inputRingKey = RING_KEY_UDP_INPUT;
        info("-udp parameter detected: Multicast source enabled.");
    }
    OutputFeedConfig &config = OutputFeedConfig::instance();
    // An id of -1 was not given and leaves the shared configuration as it is; setUp and checkFiles
    // use that same instance later.
    if (options.inputFeedId >= 0)
        config.setInputFeedId(options.inputFeedId);
    if (options.outputFeedId >= 0)
        config.setOutputFeedId(options.outputFeedId);
    engine.sourcePath = options.sourcePath;
    if (!options.interactive)
        info("Interactive session disabled");
    engine.audioCaptureName = options.audioCaptureName;
    engine.videoCaptureName = options.videoCaptureName;
    engine.videoDestPath = options.videoDestPath;
    engine.audioDestPath = options.audioDestPath;
    engine.videoDestCreated = engine.audioDestCreated = destinationsCreated;
    engine.readDelayMs = options.timerMs;
}

}  // namespace

void selectConfiguredPids(TSS_T *splitter)
{
    OutputFeedConfig &config = OutputFeedConfig::instance();
    // Cleared first, so that PIDs of an earlier configuration don't stay selected after a change.
    tss_select_none(splitter);
    // PID 0 carries the program association table, without which a demultiplexer can't find the
    // programs of a transport stream.
    tss_select_pid(splitter, 0);
    for (int kind : {2, 1, 3, 4}) {
        const int pid = config.value(kind);
        // An unset PID is negative and would turn into a huge number in the unsigned conversion.
        if (pid >= 0 && pid < TSS_PID_COUNT)
            tss_select_pid(splitter, unsigned(pid));
    }
}

void createDestinationFiles(int argc, char **argv)
{
    WorkerOptions options;
    // Parsed in full before any file is touched, so a refused command line truncates nothing.
    if (!parseWorkerOptions(argumentsOf(argc, argv), options))
        return;
    for (const std::string *path : {&options.videoDestPath, &options.audioDestPath}) {
        if (path->empty())
            continue;
        // Not blocking: a FIFO at the name must not hold the daemon's start.
        const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0)
            close(fd);
    }
    destinationsCreated = true;
}

int runWorker(int argc, char **argv)
{
    auto engine = std::make_unique<StreamEngine>(StreamEngine::INPUT_BUFFER_SIZE, StreamEngine::PACKET_SIZE_LIMIT);
    SourceFileLoop sourceLoop(*engine);
    WorkerOptions options;
    // The constructor reports failure through its message; the worker then sets nothing up and
    // goes straight to the closing log.
    if (!engine->message.empty()) {
        logMessage(LOG_ERROR, engine->message, true);
    } else {
        const bool parsed = parseWorkerOptions(argumentsOf(argc, argv), options);
        // Applied even when parsing failed, so the log still shows what was taken before the
        // refusal: "-udp -f x" logs the multicast line, then the wrong parameters.
        applyOptions(*engine, options);
        if (!parsed) {
            info("Wrong input parameters.");
            return 0;
        }
        writePidFile();
        engine->publishCaptureNames();
        logBanner();
        Worker worker(*engine, options, sourceLoop);
        worker.setUp();
        if (worker.setUpOutput())
            worker.run();
    }
    sourceLoop.logClosing();
    return 0;
}

}  // namespace feedrunner
