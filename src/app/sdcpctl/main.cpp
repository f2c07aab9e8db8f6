/*
 * Hands the command line to sdcpctl_main and returns its result.
 */
#include "sdcpctl.h"

int main(int argc, char **argv)
{
    return sdcpctl_main(argc, argv);
}
