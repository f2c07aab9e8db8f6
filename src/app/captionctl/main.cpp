/*
 * Hands the command line to captionctl_main and exits with its result.
 */
#include "captionctl.h"

int main(int argc, char **argv)
{
    return captionctl_main(argc, argv);
}
