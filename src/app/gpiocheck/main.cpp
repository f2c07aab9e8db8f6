// gpiocheck: writes a value to the board's eight general-purpose outputs and reads and
// lists its eight inputs, through the board driver's GPIO requests.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "nerilla_board.h"

namespace {

constexpr const char *DEFAULT_DEVICE = "/dev/nerilla0";
constexpr unsigned long GPIO_CHANNEL = 4;

[[noreturn]] void usage()
{
    fprintf(stderr, "USAGE: gpiocheck.out [OPTIONS]\n\t-r          : Read GPI value\n"
                    "\t-w <value>  : Write <value> to GPO\n\t-D <device> : nerilla device to use.\n"
                    "\t-v          : Verbose mode\n");
    exit(1);
}

// The GPIO context: the device opened read-write with channel 4 announced.
BOARD_T *gpio_context_open()
{
    BOARD_T *board = board_open_descriptor();
    // A board that opens but refuses the channel is closed here, so the caller gets either a ready
    // handle or null and never has to clean up after a failure.
    if (board && board_channel(board, GPIO_CHANNEL) != 0) {
        board_close(board);
        return nullptr;
    }
    return board;
}

// A reading request whose result -1 counts as failure.
bool read_word(BOARD_T *board, int row, int *value)
{
    // The value is looked at only once the request has returned 0, because && stops at the first
    // failure.
    return board_request(board, row, value) == 0 && *value != -1;
}

// Prints the numbers of the low eight bits whose state equals on. For value 0x05, on = true prints
// " 0 2" and on = false prints " 1 3 4 5 6 7"; higher bits are ignored.
void list(const char *label, int value, bool on)
{
    printf("%s", label);
    for (int bit = 0; bit < 8; ++bit)
        if (((value >> bit) & 1) == on)
            printf(" %d", bit);
    printf("\n");
}

}  // namespace

int main(int argc, char **argv)
{
    bool read = false, write = false, verbose = false;
    int value = 0;
    const char *device = DEFAULT_DEVICE;
    int opt;
    while ((opt = getopt(argc, argv, "vrw:D:")) != -1) {
        switch (opt) {
        case 'v': verbose = true; break;
        case 'r': read = true; break;
        // atoi reads decimal digits, so -w 15 is reported later as 0x0F.
        case 'w': write = true; value = atoi(optarg); break;
        case 'D': device = optarg; break;
        default: usage();
        }
    }
    if (!read && !write)
        usage();
    // The open call takes no path, so the device has to be chosen before it.
    board_set_device_path(device);

    BOARD_T *board = gpio_context_open();
    if (!board) {
        fprintf(stderr, "ERROR: Can't create a GPIO context\n");
        return 1;
    }
    // With both -w and -r the outputs are set first, so the inputs are read after the write.
    if (write) {
        if (verbose)
            printf("GPO Write test...\n");
        if (board_gpo_write(board, static_cast<unsigned long>(value)) == 0)
            printf("Written 0x%02X to GPO\n", value);
        else
            fprintf(stderr, "ERROR: Can't write 0x%02X\n", value);
    }
    if (read) {
        if (verbose)
            printf("GPI Read test...\n");
        int status = 0, bits = 0;
        // The value bits are requested only after the status bits were read, and the two lists are
        // printed only when both requests succeeded.
        if (!read_word(board, BOARD_ROW_GPI_READ_STATUS, &status)) {
            fprintf(stderr, "ERROR: Can't read the GPI status bits\n");
        } else if (!read_word(board, BOARD_ROW_GPI_READ_VALUE, &bits)) {
            fprintf(stderr, "ERROR: Can't read the GPI value bits\n");
        } else {
            if (verbose) {
                printf("RAW GPIT Value: 0x%02X\n", status);
                printf("RAW GPI  Value: 0x%02X\n", bits);
            }
            list("GPI ON :", bits, true);
            list("GPI OFF:", bits, false);
        }
    }
    board_close(board);
    return 0;
}
