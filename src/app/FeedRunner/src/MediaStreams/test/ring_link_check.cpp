// The ring and the console logger link on their own, as the stream receiver and the frame
// server take them.
#include "MediaStreams/CircularBuffer.h"
#include "utils/console_log.h"

int main()
{
    CCircularBuffer ring;
    console_log_verbosity_set(0);
    console_log_print(nullptr, 0, "not printed\n");
    return ring.attached() || ring.write("x", 1, true) != CCircularBuffer::ERR_NOT_ATTACHED;
}
