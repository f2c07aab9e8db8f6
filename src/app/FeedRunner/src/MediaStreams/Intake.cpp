// The demultiplexer's read function and the packet intake of the stream engine.
#include "MediaStreams/StreamEngine.h"

int StreamEngine::readInput(void *, uint8_t *, int) { return 0; }

int32_t StreamEngine::demuxPacket(bool &complete)
{
    complete = false;
    message = "Error: Cannot add picture.";
    return FRAME_FAILED;
}
