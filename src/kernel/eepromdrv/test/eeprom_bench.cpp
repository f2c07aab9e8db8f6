/*
 * Supplies the callbacks through which the driver core reaches its chip, clock and log, with the
 * bench itself as ctx. Each transfer is recorded as text and handed to the chip model. Time is a
 * counter that each yield advances, so a busy wait can expire without real waiting.
 */
#include "eeprom_bench.h"

#include <cstdarg>
#include <cstdio>

namespace {

int benchXfer(void *ctx, const u8 *tx, size_t ntx, u8 *rx, size_t nrx)
{
    auto *b = static_cast<EepromBench *>(ctx);
    std::string line = "spi tx " + hexBytes(tx, ntx);
    if (nrx > 0)
        line += " rx " + std::to_string(nrx);
    // Recorded before the transfer runs, so a message that the chip fails is still listed.
    b->spi.push_back(line);
    if (b->echo)
        printf("%s\n", line.c_str());
    return b->chip.xfer(tx, ntx, rx, nrx);
}

unsigned long benchNow(void *ctx) { return static_cast<EepromBench *>(ctx)->ticks; }

void benchYield(void *ctx) { static_cast<EepromBench *>(ctx)->ticks += 100; }

void benchLog(void *ctx, enum kcore_log, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string line = logLine(fmt, args);
    va_end(args);
    static_cast<EepromBench *>(ctx)->logs.push_back(line);
}

}  // namespace

EepromBench::EepromBench(const SpiEeprom::Settings &settings, bool echoSpi)
    : chip(settings), echo(echoSpi), ops{benchXfer, benchNow, benchYield, benchLog, this}
{
}
