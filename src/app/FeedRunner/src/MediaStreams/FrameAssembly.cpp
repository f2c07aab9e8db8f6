// The per-frame step of the stream engine: frame assembly and output.
#include "MediaStreams/StreamEngine.h"

int32_t StreamEngine::ProcessAVFrame()
{
    message = "Error: Failed to get video stream.";
    return FRAME_NO_VIDEO;
}
