// eepromdrv-harness: runs the EEPROM driver's core on one simulated chip, commands in order,
// printing every SPI message and each command's result.
//
//   eepromdrv-harness [--busy-polls N] [--stuck-busy] [--signature 0xNN] [--fail-transfer K]
//                     [--sr 0xNN] COMMAND...
//   commands: probe | read OFF LEN | write OFF LEN | erase OFF LEN | lock | unlock | sr | dump OFF LEN
#include "eeprom_bench.h"
#include "harness_args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const char harness::USAGE[] =
    "usage: eepromdrv-harness [--busy-polls N] [--stuck-busy] [--signature 0xNN] [--fail-transfer K]\n"
    "                         [--sr 0xNN] COMMAND...\n"
    "commands: probe, read OFF LEN, write OFF LEN, erase OFF LEN, lock, unlock, sr, dump OFF LEN\n";

using harness::number;
using harness::usage;

int main(int argc, char **argv)
{
    SpiEeprom::Settings settings;
    harness::help(argc, argv);
    int i = 1;
    // Options must precede the commands, since the loop stops at the first argument without a
    // leading "--" and leaves i on it.
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string opt = argv[i];
        if (opt == "--stuck-busy") {
            settings.stuckBusy = true;
            continue;
        }
        // Every option other than --stuck-busy takes a value, which the increment below consumes.
        if (i + 1 >= argc)
            usage();
        unsigned long v = number(argv[++i]);
        if (opt == "--busy-polls")
            settings.busyPolls = static_cast<int>(v);
        else if (opt == "--signature")
            settings.signature = static_cast<uint8_t>(v);
        else if (opt == "--fail-transfer")
            settings.failTransfer = static_cast<int>(v);
        else if (opt == "--sr")
            settings.sr = static_cast<uint8_t>(v);
        else
            usage();
    }
    // One bench serves all commands, so memory contents, protection bits and the transfer count
    // carry over from one command to the next.
    EepromBench bench(settings, true);
    // Checks that n operands follow the command at i. With n = 2, the last operand may be the
    // final argument, i + 2 == argc - 1.
    auto args = [&](int n) {
        if (i + n >= argc)
            usage();
    };
    for (; i < argc; ++i) {
        std::string cmd = argv[i];
        if (cmd == "probe") {
            printf("probe %d\n", eepromdrv_core_probe(&bench.ops));
        } else if (cmd == "read" || cmd == "write" || cmd == "erase" || cmd == "dump") {
            args(2);
            unsigned long off = number(argv[i + 1]), len = number(argv[i + 2]);
            // Steps over the operands before the branches that continue early; the loop's own
            // increment then moves to the next command.
            i += 2;
            if (cmd == "dump") {
                // Compares with the space left instead of adding, because off + len could wrap
                // around. At offset 0x1FFFF a length of 1 passes and 2 does not.
                if (off > SpiEeprom::kSize || len > SpiEeprom::kSize - off)
                    usage();
                // Reads the model's array directly, so a dump sends no SPI message and works while
                // the chip is busy.
                printf("dump %s\n", hexBytes(bench.chip.array().data() + off, len).c_str());
                continue;
            }
            std::vector<u8> data(len);
            size_t retlen = 0;
            int ret;
            if (cmd == "read") {
                ret = eepromdrv_core_read(&bench.ops, off, len, &retlen, data.data());
            } else if (cmd == "write") {
                // Each byte is the low byte of its own address, so misplaced data shows up in a
                // dump: four bytes from 0x1FE are fe ff 00 01.
                for (size_t k = 0; k < len; ++k)
                    data[k] = static_cast<u8>((off + k) & 0xFF);
                ret = eepromdrv_core_write(&bench.ops, off, len, &retlen, data.data());
            } else {
                u64 fail = 0;
                // An erase moves no data, so its result line has no byte count.
                printf("erase %d\n", eepromdrv_core_erase(&bench.ops, off, len, &fail));
                continue;
            }
            printf("%s %d %zu\n", cmd.c_str(), ret, retlen);
        } else if (cmd == "lock" || cmd == "unlock") {
            printf("%s %d\n", cmd.c_str(), eepromdrv_core_lock(&bench.ops, cmd == "lock"));
        } else if (cmd == "sr") {
            // A negative value is an error code and is printed in decimal; otherwise it is the
            // register's content.
            int sr = eepromdrv_read_sr(&bench.ops);
            if (sr < 0)
                printf("sr %d\n", sr);
            else
                printf("sr 0x%02x\n", sr);
        } else {
            usage();
        }
    }
    // Driver errors appear only in the printed results and do not change the exit status.
    return 0;
}
