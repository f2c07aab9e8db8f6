// The link driver's core wired to the chip model, with every I2C transfer and log line
// recorded.
#ifndef HDBTLINK_TEST_BENCH_H
#define HDBTLINK_TEST_BENCH_H

extern "C" {
#include "hdbtlink_core.h"
}
#include "hdbt_chip.h"

#include "kcore_test_text.h"

#include <string>
#include <vector>

struct HdbtBench {
    explicit HdbtBench(const HdbtChip::Settings &settings = HdbtChip::Settings(), bool echo = false);

    HdbtChip chip;
    std::vector<std::string> lines;  // "i2c send <hex>", "i2c recv <n> <hex>", "log <text>"
    bool echo;                       // print the lines on standard output as they happen
    hdbtlink_ops ops;
    hdbtlink_state state{};

    void add(const std::string &line);
};


#endif
