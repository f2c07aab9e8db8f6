/*
 * Drives a StreamEngine until its input ends or cannot be started. Each turn either starts a run,
 * when the engine's run state is not 1, or processes one frame, and run repeats turns until one
 * returns false. A request to detect the streams again puts the state back to 0, so the next turn
 * starts a new run on the same source.
 */
#include "MediaStreams/SourceFileLoop.h"

#include "MediaStreams/EngineLog.h"
#include "MediaStreams/StreamEngine.h"
#include "MediaStreams/Sync.h"

#include <cstdio>

namespace {

// The start of a run: its time and cleared input and output counters.
void startRun(StreamEngine &engine)
{
    engine.runStart = engine.now();
    engine.inputBytes = 0;
    engine.outputFrames = 0;
}

}  // namespace

bool SourceFileLoop::turn()
{
    StreamEngine &engine = m_engine;
    if (engine.runState() != 1) {
        startRun(engine);
        // Only the very first start passes true. m_opened is set before the attempt, so a failed
        // start counts as well.
        const bool first = !m_opened;
        m_opened = true;
        if (!engine.startStream(first)) {
            logMessage(LOG_ERROR, engine.message, true);
            m_start_failed = true;
            return false;
        }
        // Counted anew, so that the time and bytes spent on opening do not enter the run's
        // figures.
        startRun(engine);
        engine.setRunState(1);
        return true;
    }
    const int32_t result = engine.ProcessAVFrame();
    if (!engine.message.empty())
        logMessage(LOG_ERROR, engine.message, engine.verbose, int64_t(engine.frameNumber));
    if (result >= 0 || result == StreamEngine::FRAME_RESYNC || result == StreamEngine::FRAME_AUDIO_SKIPPED)
        return true;
    if (result == StreamEngine::FRAME_REDETECT) {
        loseSync(engine);
        engine.setRunState(0);
        // false keeps the source file open at its present position, so the new run goes on from
        // there rather than from the beginning.
        engine.closeInput(false);
        return true;
    }
    logMessage(LOG_INFO, engine.message, true);
    m_end_result = result;
    return false;
}

void SourceFileLoop::run()
{
    while (turn()) {
    }
}

bool SourceFileLoop::inputAtEnd() const
{
    // feof turns true only after a read has met the end, so a file read exactly to its last byte
    // does not count yet.
    return m_engine.sourceFile && feof(m_engine.sourceFile);
}

void SourceFileLoop::logClosing() const
{
    char counted[64];
    // outputFrames restarts with each run, so this counts the frames since the last start.
    snprintf(counted, sizeof counted, "%lld frames added.", static_cast<long long>(m_engine.outputFrames));
    logMessage(LOG_INFO, "End of stream...", true);
    logMessage(LOG_INFO, counted, true);
    logMessage(LOG_INFO, "Quit Application...", true);
}
