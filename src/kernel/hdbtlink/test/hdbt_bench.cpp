#include "hdbt_bench.h"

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

int benchSend(void *ctx, const u8 *buf, int len)
{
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
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    std::string line(text);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    static_cast<HdbtBench *>(ctx)->add("log " + line);
}

}  // namespace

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
