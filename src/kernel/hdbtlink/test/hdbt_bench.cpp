/*
 * Supplies the send, receive and log callbacks through which the driver core reaches the chip
 * model; each records its line through add before control returns to the core.
 */
#include "hdbt_bench.h"

#include <cstdarg>
#include <cstdio>

namespace {

int benchSend(void *ctx, const u8 *buf, int len)
{
    // Recorded before the chip is called, so a failed send still shows in the lines.
    auto *b = static_cast<HdbtBench *>(ctx);
    b->add("i2c send " + hexBytes(buf, static_cast<size_t>(len)));
    return b->chip.send(buf, len);
}

int benchRecv(void *ctx, u8 *buf, int len)
{
    auto *b = static_cast<HdbtBench *>(ctx);
    int n = b->chip.recv(buf, len);
    std::string line = "i2c recv " + std::to_string(n);
    if (n > 0)
        line += " " + hexBytes(buf, static_cast<size_t>(n));
    b->add(line);
    return n;
}

void benchLog(void *ctx, enum kcore_log, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string line = logLine(fmt, args);
    va_end(args);
    static_cast<HdbtBench *>(ctx)->add("log " + line);
}

}  // namespace

// ops keeps this as its context, so the callbacks of a copied bench would still work on the
// original object.
HdbtBench::HdbtBench(const HdbtChip::Settings &settings, bool echoLines)
    : chip(settings), echo(echoLines), ops{benchSend, benchRecv, benchLog, this}
{
}

void HdbtBench::add(const std::string &line)
{
    lines.push_back(line);
    if (echo)
        printf("%s\n", line.c_str());
}
