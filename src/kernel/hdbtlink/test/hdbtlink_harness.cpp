// hdbtlink-harness: runs the link driver's core on one simulated chip, commands in order,
// printing every I2C transfer, every kernel log line and each command's result.
//
//   hdbtlink-harness [--id 0xNNNNNNNN] [--date Y/M/D] [--reply-byte 0xNN] [--fallback 0xNN]
//                    [--remote-write 0xNN] [--fail F5:01|F5:02|F2:01|F9:02] [--raw HEX] COMMAND...
//   commands: probe | version | rawrd-store HEX | rawrd-show | rawwr HEX
#include "hdbt_bench.h"
#include "harness_args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Defines the array that harness_args.h declares extern; usage() and help() print it, so the
// program does not link without it.
const char harness::USAGE[] =
    "usage: hdbtlink-harness [--id 0xNNNNNNNN] [--date Y/M/D] [--reply-byte 0xNN] [--fallback 0xNN]\n"
    "                        [--remote-write 0xNN] [--fail F5:01|F5:02|F2:01|F9:02] [--raw HEX] COMMAND...\n"
    "commands: probe, version, rawrd-store HEX, rawrd-show, rawwr HEX\n";

using harness::number;
using harness::usage;

namespace {

// Turns pairs of digits into bytes, so "10ff" gives 0x10 and 0xff. An odd length or a pair that is
// not hexadecimal ends the program through usage(); an empty string gives no bytes.
std::vector<u8> bytes(const std::string &hex)
{
    if (hex.size() % 2 != 0)
        usage();
    std::vector<u8> out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<u8>(number(("0x" + hex.substr(i, 2)).c_str())));
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    HdbtChip::Settings s;
    harness::help(argc, argv);
    int i = 1;
    // Options end at the first argument that does not start with "--". An option placed after a
    // command is therefore read as a command and ends in usage().
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc)
            usage();
        const char *v = argv[++i];
        // The casts keep only the low bits of a number that is too large: 0x1ff given as the reply
        // byte becomes 0xff.
        if (opt == "--id")
            s.id = static_cast<uint32_t>(number(v));
        else if (opt == "--date") {
            if (sscanf(v, "%d/%d/%d", &s.year, &s.month, &s.day) != 3)
                usage();
        } else if (opt == "--reply-byte")
            s.replyByte = static_cast<uint8_t>(number(v));
        else if (opt == "--fallback")
            s.fallback = static_cast<uint8_t>(number(v));
        else if (opt == "--remote-write")
            s.remoteWrite = static_cast<uint8_t>(number(v));
        else if (opt == "--fail")
            s.failQuery = v;
        else if (opt == "--raw")
            s.raw = bytes(v);
        else
            usage();
    }
    // One bench serves all the commands, so a count set by rawrd-store holds for a later
    // rawrd-show. With echo on, the transfers and log lines of a command are printed before its
    // result.
    HdbtBench bench(s, true);
    for (; i < argc; ++i) {
        std::string cmd = argv[i];
        if (cmd == "probe") {
            printf("probe %d\n", hdbtlink_core_probe(&bench.ops));
        } else if (cmd == "version") {
            hdbtlink_version v;
            int ret = hdbtlink_get_version(&bench.ops, &v);
            printf("version %d\n", ret);
            // v is filled in only by a successful query, so its fields are not printed after a
            // failure.
            if (ret == 0)
                printf(HDBTLINK_VERSION_FORMAT, v.id, v.year, v.month, v.day, v.date_n);
        } else if (cmd == "rawrd-show") {
            u8 page[256];
            int ret = hdbtlink_rawrd_show(&bench.ops, &bench.state, page);
            printf("rawrd-show %d", ret);
            // Only a positive result is a byte count; zero or an error is printed as the number
            // alone.
            if (ret > 0)
                printf(" %s", hexBytes(page, static_cast<size_t>(ret)).c_str());
            printf("\n");
        } else if (cmd == "rawrd-store" || cmd == "rawwr") {
            // With no argument left the data is empty, which lets the empty-write rules be run
            // from the command line.
            std::vector<u8> data = i + 1 < argc ? bytes(argv[++i]) : std::vector<u8>();
            int ret = cmd == "rawwr" ? hdbtlink_rawwr_store(&bench.ops, data.data(), data.size())
                                     : hdbtlink_rawrd_store(&bench.state, data.data(), data.size());
            printf("%s %d\n", cmd.c_str(), ret);
        } else {
            usage();
        }
    }
    // The status stays 0 even when a command failed; a caller must read the printed results.
    return 0;
}
