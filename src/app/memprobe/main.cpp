// memprobe: the factory and service test of the security/FPGA board's debug firmware:
// DDR banks, PCI transfers, video decoders, real-time clock output and video clock.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <getopt.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include "nerilla_board.h"

namespace {

constexpr const char *DEFAULT_DEVICE = "/dev/nerilla0";
constexpr unsigned long VIDEO_CHANNEL = 1;
constexpr uint32_t SCOREBOARD_VERSION = 0x00010002;
constexpr size_t SCOREBOARD_SIZE = 4096;
constexpr size_t PCI_BUFFER = 0x4000000;  // 64 MiB
constexpr uint64_t PCI_TEST_PATTERN_SEED = 0x3B49670D82FA5E1CULL;
// The feedback bits of the shift register in fill_pci_pattern(), together 0xE000008000080000.
constexpr uint64_t PCI_TEST_PATTERN_MASK = (1ULL << 63) | (1ULL << 62) | (1ULL << 61) | (1ULL << 39) | (1ULL << 19);
// With ERROR_RECORD this sizes the buffer handed to board_ddr_err_records(): 4096 * 32 = 131072
// bytes.
constexpr unsigned MAX_ERROR_RECORDS = 4096;
constexpr size_t ERROR_RECORD = 32;
constexpr int DEFAULT_TIME = 10;
constexpr int WAIT_SECONDS = 10;
// Indexed by the --test-rtc mode, which main() limits to 0..3.
constexpr const char *RTC_NAMES[4] = {"1Hz", "32Hz", "1024Hz", "32768Hz"};
constexpr const char *CREATE = "nerilla_video_context_create";

// Offsets passed to read_register().
enum Register : uint32_t {
    PCI_ERRORS = 132,
    PCI_LAST_ADDRESS = 136,
    PCI_LAST_BITS_1 = 140,
    PCI_LAST_BITS_2 = 144,
    ADV_ERRORS_12 = 148,
    ADV_ERRORS_34 = 152,
    ADV_STATUS = 168,
    VIDEO_CLOCK = 288,
};

// The order is the order in which main() runs the tests, and the values index its selected array.
// TEST_COUNT has to stay last.
enum Test { PCI, DDR, DDR_AUX, ADV, RTC, VCLK, TEST_COUNT };

// The board device as the self-test sees it: descriptor, records, mapping table and
// the mapped regions (1 twice, 2, and on debug firmware 3, 4 and 6).
struct video_context {
    BOARD_T *board;
    // Entries of 8 bytes from offset 12, each an id and a length; 132 bytes hold 15 of them.
    uint8_t map_table[132];
    // Null marks a region that is not mapped, so a partly built context can be released.
    void *region[6];
    size_t region_size[6];
};

const char USAGE[] =
    "USAGE: %s [OPTIONS]\n       --test-ddr       : run DDR test.\n       --test-ddr-aux   : run DDR AUX test.\n"
    "       --test-adv       : run ADV test.\n       --test-pci       : run PCI test.\n"
    "       --test-rtc <mode>: run RTC test where <mode> value are:\n"
    "                          0: 1Hz, 1: 32Hz, 2: 1024Hz, 3: 32768Hz.\n"
    "       --test-vclk      : run VCLK frequency test.\n       --test-all       : run ALL test (default).\n"
    "       -t <seconds>     : run tests for <seconds>; 0 means unlimited (default 10).\n"
    "       -D <device>      : nerilla device to use.\n       -v               : verbose mode.\n";

[[noreturn]] void usage(const char *program)
{
    printf(USAGE, program);
    exit(1);
}

// Saves errno first, because the calls that print the message may change it.
void request_error(const char *name)
{
    int error = errno;
    fprintf(stderr, "ioctl(%s): %s (%d)\n", name, strerror(error), error);
}

// Works on a context whose mapping stopped half way, since empty regions are skipped. It expects a
// board, so nerilla_video_context_create() frees a context without one directly.
void video_context_release(video_context *ctx)
{
    for (int i = 0; i < 6; ++i)
        if (ctx->region[i])
            munmap(ctx->region[i], ctx->region_size[i]);
    board_close(ctx->board);
    free(ctx);
}

// Copies the bytes, so the offset needs no alignment. The word is taken in host byte order.
uint32_t table_word(const video_context *ctx, size_t offset)
{
    uint32_t v;
    memcpy(&v, ctx->map_table + offset, 4);
    return v;
}

// Maps the next region; false on failure.
bool map_region(video_context *ctx, int slot, uint32_t expected_id, int table_entry, bool read_only)
{
    // Entry 3, for example, has its id at 12 + 24 = 36 and its length at 40.
    uint32_t id = table_word(ctx, 12 + 8 * size_t(table_entry));
    uint32_t length = table_word(ctx, 16 + 8 * size_t(table_entry));
    if (id != expected_id) {
        fprintf(stderr, "%s: Unexpected mmap config id (%d != %d).\n", CREATE, int(id), int(expected_id));
        return false;
    }
    int prot = read_only ? PROT_READ : PROT_READ | PROT_WRITE;
    // The offset is 0 in every call, so the call does not say which region it wants. The order of
    // the calls in nerilla_video_context_create() therefore matters, as does mapping region 1
    // twice.
    void *p = mmap(nullptr, length, prot, MAP_SHARED, ctx->board->descriptor, 0);
    // The slot stays null here, which keeps the release from unmapping an invalid address.
    if (p == MAP_FAILED)
        return false;
    ctx->region[slot] = p;
    ctx->region_size[slot] = length;
    return true;
}

// Opens the board, selects the channel, reads the mapping table and the board records, then maps
// the regions. Each step runs only if the one before it worked. Returns null on failure with
// everything taken so far given back; the caller releases a good context with
// video_context_release(). The program exits when there is no memory for the context.
video_context *nerilla_video_context_create()
{
    // Zeroed memory matters: the release takes each non-null region for a mapped one.
    auto *ctx = static_cast<video_context *>(calloc(1, sizeof(video_context)));
    if (!ctx) {
        perror("nerilla_create_video_context()");
        exit(255);
    }
    ctx->board = board_open_descriptor();
    bool ok = ctx->board && board_channel(ctx->board, VIDEO_CHANNEL) == 0 &&
              board_map_table(ctx->board, ctx->map_table) == 0 &&
              board_request(ctx->board, BOARD_ROW_INFO, ctx->board->info) == 0 &&
              board_request(ctx->board, BOARD_ROW_INFO_EXT, ctx->board->info_ext) == 0;
    // Regions 1 (twice) and 2; on debug firmware 3, 4 (the scoreboard) and 6.
    ok = ok && map_region(ctx, 0, 1, 0, false) && map_region(ctx, 1, 1, 0, false) &&
         map_region(ctx, 2, 2, 1, false);
    // Bit 0x80 of info[4] marks the debug firmware. Without it the context is still returned, with
    // regions 3 to 5 of the array empty, and main() then refuses to run the tests.
    if (ok && (ctx->board->info[4] & 0x80)) {
        // Array slot, region id and table entry part ways at the end: slot 5 takes id 6 from entry
        // 5, and entry 4 is passed over.
        ok = map_region(ctx, 3, 3, 2, false) && map_region(ctx, 4, 4, 3, true) && map_region(ctx, 5, 6, 5, false);
        // The version is read only from a mapping that is large enough. A mismatch gives a warning
        // and does not fail the creation.
        if (ok && ctx->region_size[4] >= SCOREBOARD_SIZE) {
            uint32_t version;
            memcpy(&version, ctx->region[4], 4);
            if (version != SCOREBOARD_VERSION)
                fprintf(stderr, "%s(): nerilla scoreboard version mismatch %08x != %08x\n", CREATE, version,
                        SCOREBOARD_VERSION);
        }
    }
    if (!ok) {
        if (ctx->board)
            video_context_release(ctx);
        else
            free(ctx);
        return nullptr;
    }
    return ctx;
}

bool read_register(video_context *ctx, uint32_t offset, uint32_t *value)
{
    // One word serves both ways: it carries the offset in and the register's value out. The
    // caller's value is written only on success.
    uint32_t word = offset;
    if (board_read_reg(ctx->board, &word) != 0) {
        request_error("NRL_DDRDBG_READ_NRL_REG");
        return false;
    }
    *value = word;
    return true;
}

// Waits up to 10 seconds for the device to become writable (the test has finished).
bool wait_done(video_context *ctx)
{
    fd_set writable;
    // select() changes the set and may change the time limit, so both are built anew for each
    // wait. The descriptor must be below FD_SETSIZE.
    FD_ZERO(&writable);
    FD_SET(ctx->board->descriptor, &writable);
    struct timeval limit = {WAIT_SECONDS, 0};
    // A timeout does not set errno. Clearing it makes the timeout message show 0 instead of the
    // error of some earlier call.
    errno = 0;
    int rc = select(ctx->board->descriptor + 1, nullptr, &writable, nullptr, &limit);
    if (rc > 0 && FD_ISSET(ctx->board->descriptor, &writable))
        return true;
    int error = errno;
    if (rc == 0)
        printf("Timeout has expired: %s (%d).\n", strerror(error), error);
    else
        printf("Unknown error: %s (%d).\n", strerror(error), error);
    return false;
}

// Asked only between rounds, so a round under way is not cut short. Because of the <=, a round may
// still begin when exactly the given number of seconds has passed.
bool time_left(time_t began, int seconds)
{
    return time(nullptr) - began <= seconds;
}

// Lists the records of the last DDR round. A failure in here is printed and changes nothing for
// ddr_test(), which reports the errors either way.
void print_ddr_details(video_context *ctx, unsigned count)
{
    auto *records = static_cast<uint8_t *>(calloc(MAX_ERROR_RECORDS, ERROR_RECORD));
    if (!records) {
        int error = errno;
        printf("calloc(): %s (%d)\n", strerror(error), error);
        return;
    }
    if (board_ddr_err_records(ctx->board, records) != 0) {
        request_error("NRL_DDRDBG_GET_LAST_ERR_COUNT");
        free(records);
        return;
    }
    // The buffer holds no more than 4096 records while the count may be higher: 5000 errors give
    // 4096 shown and 904 reported as not shown.
    unsigned shown = count < MAX_ERROR_RECORDS ? count : MAX_ERROR_RECORDS;
    printf("Display %u memory errors.\n", shown);
    for (unsigned i = 0; i < shown; ++i) {
        // Both values are printed from the highest byte down: bytes 23 to 16 on the @ line, 15 to
        // 0 on the two E lines. Bytes 24 to 31 are not printed.
        const uint8_t *r = records + ERROR_RECORD * i;
        printf("   #%08u:\n", i);
        printf("      @: %02x.%02x.%02x.%02x.%02x.%02x.%02x.%02x\n", r[23], r[22], r[21], r[20], r[19], r[18],
               r[17], r[16]);
        printf("      E: %02x.%02x.%02x.%02x.%02x.%02x.%02x.%02x\n         %02x.%02x.%02x.%02x.%02x.%02x.%02x.%02x\n",
               r[15], r[14], r[13], r[12], r[11], r[10], r[9], r[8], r[7], r[6], r[5], r[4], r[3], r[2], r[1],
               r[0]);
    }
    if (count > shown)
        printf("%u memory errors not shown.\n", count - shown);
    free(records);
}

// 0 passed, 1 found errors or failed.
int ddr_test(video_context *ctx, unsigned long bank, int seconds, bool verbose)
{
    time_t began = time(nullptr);
    // At least one round is run. Each one starts the test, waits for its end and only then asks
    // for the count; the first round with errors ends the test.
    do {
        if (board_ddr_test_start(ctx->board, bank) != 0) {
            request_error("NRL_DDRDBG_TEST_START");
            return 1;
        }
        if (!wait_done(ctx))
            return 1;
        uint32_t count = 0;
        if (board_ddr_err_count(ctx->board, &count) != 0) {
            request_error("NRL_DDRDBG_GET_LAST_ERR_COUNT");
            return 1;
        }
        if (count) {
            printf("%u errors!\n", count);
            if (verbose)
                print_ddr_details(ctx, count);
            return 1;
        }
    } while (time_left(began, seconds));
    printf("OK\n");
    return 0;
}

// Fills the buffer with 8388608 words from a 64-bit shift register. Each step shifts right by one
// and, if the bit that fell out was 1, applies the mask: 0x0ED259C360BE9787 is odd, so it becomes
// 0x07692CE1B05F4BC3 and then 0xE7692C61B0574BC3. The seed must not be 0, since a zero register
// would stay zero for good.
void fill_pci_pattern(void *buffer)
{
    auto *bytes = static_cast<uint8_t *>(buffer);
    uint64_t word = PCI_TEST_PATTERN_SEED;
    for (size_t i = 0; i < PCI_BUFFER / 8; ++i) {
        // Stores the high byte first whatever the host's byte order, so the buffer starts with 3B
        // 49 67 0D.
        for (int b = 0; b < 8; ++b)
            bytes[8 * i + size_t(b)] = uint8_t(word >> (56 - 8 * b));
        bool out = word & 1;
        word >>= 1;
        if (out)
            word ^= PCI_TEST_PATTERN_MASK;
    }
}

int pci_test(video_context *ctx, int seconds, bool verbose)
{
    // The fill writes the full 64 MiB, so a smaller mapping has to be turned away before it.
    if (ctx->region_size[2] < PCI_BUFFER) {
        printf("FAILED.\n");
        return 1;
    }
    // Filled once; the following rounds transfer the same content again.
    fill_pci_pattern(ctx->region[2]);
    time_t began = time(nullptr);
    do {
        if (board_pci_xfer_start(ctx->board, PCI_BUFFER) != 0) {
            request_error("NRL_PCIDBG_XFER_START");
            return 1;
        }
        if (!wait_done(ctx))
            return 1;
        uint32_t errors = 0;
        if (!read_register(ctx, PCI_ERRORS, &errors))
            return 1;
        if (errors) {
            printf("%u errors!\n", errors);
            uint32_t address = 0, bits1 = 0, bits2 = 0;
            // The details appear only if all three registers could be read. The test counts as
            // failed in either case.
            if (verbose && read_register(ctx, PCI_LAST_ADDRESS, &address) &&
                read_register(ctx, PCI_LAST_BITS_1, &bits1) && read_register(ctx, PCI_LAST_BITS_2, &bits2)) {
                printf("Error count       : %u\n", errors);
                printf("Last error address: %08Xh\n", address);
                // The two registers are printed as one 64-bit number, the first being the upper
                // half.
                printf("Last error bits   : %08X", bits1);
                printf("%08Xh\n", bits2);
            }
            return 1;
        }
    } while (time_left(began, seconds));
    printf("OK\n");
    return 0;
}

// Unlike the DDR and PCI tests this is a single run: start, let it work for the whole time, then
// read the status once.
int adv_test(video_context *ctx, int seconds, bool verbose)
{
    if (board_adv_start(ctx->board, 0) != 0) {
        request_error("NRL_ADVDBG_START");
        return 1;
    }
    sleep(unsigned(seconds));
    uint32_t status = 0;
    if (!read_register(ctx, ADV_STATUS, &status))
        return 1;
    // Bits 16 to 19 hold one flag for each of the four decoders. A status of 0x00050000 gives 5,
    // so the verbose output names decoders 0 and 2.
    unsigned errors = (status >> 16) & 0xF;
    if (!errors) {
        printf("OK\n");
        return 0;
    }
    printf("%u errors!\n", errors);
    uint32_t e12 = 0, e34 = 0;
    if (verbose && read_register(ctx, ADV_ERRORS_12, &e12) && read_register(ctx, ADV_ERRORS_34, &e34)) {
        printf("Error ADV 1 & 2 : %08Xh\n", e12);
        printf("Error ADV 3 & 4 : %08Xh\n", e34);
        printf("Decoder status  :");
        int set = 0;
        for (int d = 0; d < 4; ++d)
            if (errors & (1u << d)) {
                printf(" %d", d);
                ++set;
            }
        printf(set > 1 ? " are not properly configured.\n" : " is not properly configured.\n");
    }
    return 1;
}

// Keeps the chosen clock output running for the given time. OK means that the start and stop
// requests were accepted; no frequency is read back here.
int rtc_test(video_context *ctx, int mode, int seconds)
{
    if (board_rtc_start(ctx->board, unsigned(mode)) != 0) {
        request_error("NRL_RTCDBG_START");
        return 1;
    }
    sleep(unsigned(seconds));
    if (board_rtc_stop(ctx->board, 0) != 0) {
        request_error("NRL_RTCDBG_STOP");
        return 1;
    }
    printf("OK\n");
    return 0;
}

// Returns nothing, so unlike the other tests its result does not end the loop in main().
void vclk_test(video_context *ctx)
{
    uint32_t hz = 0;
    if (!read_register(ctx, VIDEO_CLOCK, &hz)) {
        printf("FAILED.\n");
        return;
    }
    // Two bands of 100 parts per million around the usual HD video clocks, 74.25 MHz and 74.25 /
    // 1.001 MHz. For the first, 74250000 * 0.0001 = 7425, giving 74242575 to 74257425. A value
    // between the bands, such as 74200000, is out of range.
    bool ok = (hz >= 74168406 && hz <= 74183242) || (hz >= 74242575 && hz <= 74257425);
    printf(ok ? "OK: %.4f MHz\n" : "Out of range: %.4f MHz\n", hz / 1000000.0);
}

}  // namespace

int main(int argc, char **argv)
{
    static const struct option options[] = {
        {"test-ddr", no_argument, nullptr, 'r'},     {"test-ddr-aux", no_argument, nullptr, 'R'},
        {"test-adv", no_argument, nullptr, 'd'},     {"test-pci", no_argument, nullptr, 'p'},
        {"test-rtc", required_argument, nullptr, 'c'}, {"test-vclk", no_argument, nullptr, 'V'},
        {"test-all", no_argument, nullptr, 'a'},     {"verbose", no_argument, nullptr, 'v'},
        {"time", required_argument, nullptr, 't'},   {"device", required_argument, nullptr, 'D'},
        {nullptr, 0, nullptr, 0}};
    bool selected[TEST_COUNT] = {};
    bool chosen = false, verbose = false;
    int mode = 0, seconds = DEFAULT_TIME;
    const char *device = DEFAULT_DEVICE;
    int opt;
    // V is missing from the short options, so the video clock test can be chosen only as
    // --test-vclk; a plain -V ends in usage().
    while ((opt = getopt_long(argc, argv, "Rrdpc:avt:D:", options, nullptr)) != -1) {
        switch (opt) {
        case 'r': selected[DDR] = chosen = true; break;
        case 'R': selected[DDR_AUX] = chosen = true; break;
        case 'd': selected[ADV] = chosen = true; break;
        case 'p': selected[PCI] = chosen = true; break;
        case 'V': selected[VCLK] = chosen = true; break;
        case 'c':
            mode = atoi(optarg);
            // Checked here because the mode later indexes RTC_NAMES.
            if (mode < 0 || mode > 3)
                usage(argv[0]);
            selected[RTC] = chosen = true;
            break;
        case 'a':
            selected[DDR] = selected[ADV] = selected[PCI] = selected[RTC] = selected[VCLK] = true;
            break;
        case 'v': verbose = true; break;
        case 't': seconds = atoi(optarg); break;
        // optarg points into argv, which lasts as long as the program, so the pointer can be kept.
        case 'D': device = optarg; break;
        default: usage(argv[0]);
        }
    }
    // Only naming single tests sets chosen. An empty command line and -a alone both arrive here,
    // and all six tests run, DDR AUX included.
    if (!chosen)
        for (bool &s : selected)
            s = true;
    // Has to come before the context is created, which opens the board without being given a path.
    board_set_device_path(device);

    video_context *ctx = nerilla_video_context_create();
    if (!ctx) {
        fprintf(stderr, "Can't initialize the context\n");
        return 1;
    }
    const uint8_t *info = ctx->board->info;
    if (!(info[4] & 0x80)) {
        fprintf(stderr, "The firmware does not support the memory test.\n");
        video_context_release(ctx);
        return 1;
    }
    // The bytes are swapped within each pair: info starting 1, 2, 3, 4 prints as 2.1.4-3.
    printf("----------------------------\n%d.%d.%d-%d\n----------------------------\n", info[1], info[0],
           info[3], info[2]);

    unsigned pass = 0;
    bool stopped = false;
    // With 0 seconds the passes repeat until a test fails, each test getting the default 10
    // seconds per pass. A negative time also falls back to 10 seconds but makes one pass.
    do {
        int t = seconds;
        if (seconds == 0)
            printf("--- PASS no. %u ---\n", ++pass);
        if (t <= 0)
            t = DEFAULT_TIME;
        // The first failure sets stopped, which skips the remaining tests and ends the passes.
        for (int test = 0; test < TEST_COUNT && !stopped; ++test) {
            if (!selected[test])
                continue;
            switch (test) {
            case PCI: printf("PCI Test... "); break;
            case DDR: printf("DDR Test... "); break;
            case DDR_AUX: printf("DDR AUX Test... "); break;
            case ADV: printf("ADV Test... "); break;
            case RTC: printf("RTC Test (%s)... ", RTC_NAMES[mode]); break;
            case VCLK: printf("VLCK Test... "); break;
            }
            // The name is printed without a line end, so it would otherwise stay in the buffer
            // while the test runs for seconds.
            fflush(stdout);
            switch (test) {
            case PCI: stopped = pci_test(ctx, t, verbose) != 0; break;
            // Both DDR tests share ddr_test() and differ only in the bank, 1 here and 2 for DDR
            // AUX.
            case DDR: stopped = ddr_test(ctx, 1, t, verbose) != 0; break;
            case DDR_AUX: stopped = ddr_test(ctx, 2, t, verbose) != 0; break;
            case ADV: stopped = adv_test(ctx, t, verbose) != 0; break;
            case RTC: stopped = rtc_test(ctx, mode, t) != 0; break;
            case VCLK: vclk_test(ctx); break;
            }
        }
    } while (seconds == 0 && !stopped);
    video_context_release(ctx);
    return 0;
}
