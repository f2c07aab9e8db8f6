// FeedRunner: the live stream player daemon.
#include "worker/Worker.h"

int main(int argc, char **argv)
{
    return feedrunner::runFeedRunner(argc, argv);
}
