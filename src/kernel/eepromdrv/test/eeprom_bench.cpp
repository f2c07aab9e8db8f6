#include "eeprom_bench.h"

#include <cstdarg>
#include <cstdio>

std::string hexBytes(const unsigned char *data, size_t n)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), i ? " %02x" : "%02x", data[i]);
        out += two;
    }
    return out;
}

namespace {

int benchXfer(void *ctx, const u8 *tx, size_t ntx, u8 *rx, size_t nrx)
{
    auto *b = static_cast<EepromBench *>(ctx);
    std::string line = "spi tx " + hexBytes(tx, ntx);
    if (nrx > 0)
        line += " rx " + std::to_string(nrx);
    b->spi.push_back(line);
    if (b->echo)
        printf("%s\n", line.c_str());
    return b->chip.xfer(tx, ntx, rx, nrx);
}

unsigned long benchNow(void *ctx) { return static_cast<EepromBench *>(ctx)->ticks; }

void benchYield(void *ctx) { static_cast<EepromBench *>(ctx)->ticks += 100; }

void benchLog(void *ctx, enum kcore_log, const char *fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    std::string line(text);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    static_cast<EepromBench *>(ctx)->logs.push_back(line);
}

}  // namespace

EepromBench::EepromBench(const SpiEeprom::Settings &settings, bool echoSpi)
    : chip(settings), echo(echoSpi), ops{benchXfer, benchNow, benchYield, benchLog, this}
{
}
