// The driver core wired to the chip model, with every SPI message and log line recorded.
#ifndef EEPROMDRV_TEST_BENCH_H
#define EEPROMDRV_TEST_BENCH_H

extern "C" {
#include "eepromdrv_core.h"
}
#include "spi_eeprom.h"

#include "kcore_test_text.h"

#include <string>
#include <vector>

struct EepromBench {
    explicit EepromBench(const SpiEeprom::Settings &settings = SpiEeprom::Settings(), bool echo = false);

    SpiEeprom chip;
    std::vector<std::string> spi;   // "spi tx <hex>[ rx <n>]", one a message
    std::vector<std::string> logs;  // kernel log lines without their line end
    unsigned long ticks = 0;        // each reschedule lets 100 ticks pass
    bool echo;                      // print the spi lines on standard output as they happen
    eepromdrv_ops ops;
};


#endif
