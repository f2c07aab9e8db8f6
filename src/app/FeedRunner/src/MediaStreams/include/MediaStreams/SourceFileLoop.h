// The source-file branch of the player's status loop: the engine runs a file (or standard
// input) from start to end, re-detecting its streams whenever their layout changes. The
// worker and the streamrun tool run this same code.
#ifndef MEDIASTREAMS_SOURCEFILELOOP_H
#define MEDIASTREAMS_SOURCEFILELOOP_H

#include <cstdint>

class StreamEngine;

class SourceFileLoop {
public:
    explicit SourceFileLoop(StreamEngine &engine) : m_engine(engine) {}

    // One turn: starts the engine when it is not running, else processes one frame.
    // False when the loop ends (a failed start or an unrecoverable frame result).
    bool turn();
    // Runs turns until the loop ends.
    void run();
    // True when the source file was read to its end.
    bool inputAtEnd() const;
    // How the loop ended: a failed start, else the frame result that ended it (0 while it
    // has not ended).
    bool startFailed() const { return m_start_failed; }
    int32_t endResult() const { return m_end_result; }
    // The worker's three closing lines: "End of stream...", the frames added, "Quit Application...".
    void logClosing() const;

private:
    StreamEngine &m_engine;
    bool m_opened = false;        // the source file was opened by the first start
    bool m_start_failed = false;  // the loop ended on a failed start
    int32_t m_end_result = 0;     // the frame result that ended the loop
};

#endif
