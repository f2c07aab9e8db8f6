// Stream detection and the start of a stream.
#include "MediaStreams/StreamEngine.h"

bool StreamEngine::startStream(bool) { return false; }

bool StreamEngine::detectStreams()
{
    message = "Cannot find any video stream.";
    return false;
}
