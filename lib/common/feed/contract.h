// Caller contracts of the feed library: they hold in every build and stop the process
// with their text, as a failed assertion does.
#ifndef FEED_CONTRACT_H
#define FEED_CONTRACT_H

#include <cstdio>
#include <cstdlib>

#define FEED_CONTRACT(condition, text)                                                       \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__,       \
                    __func__, text);                                                         \
            abort();                                                                         \
        }                                                                                    \
    } while (0)

#endif
