// A GETCPLLIST reply of many compositions (1,000,000 by default: 16,000,033 bytes) side by
// side with its floors, in one run:
//   decode   ProtocolCmd_GETCPLLIST reading the reply from memory and unpacking it, against
//            memcpy of the same bytes into a buffer that is already mapped (with malloc's
//            defaults and with malloc keeping freed memory, see benchDecode);
//   cplquery the program listing it to /dev/null from the scripted KLV server, against a
//            loop that prints the same lines with a table-driven hex conversion (its output
//            is checked to be cplquery's, byte for byte, before anything is timed).
// Each figure is the median of the rounds, the two sides of a pair timed alternately.
// Binds 127.0.0.1:11730: run it under scripts/sandbox.
//
//   scripts/sandbox build/bench/klv_decode_bench [entries [rounds [decode|cplquery]]]
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fake_klv_server.h"
#include "klv/klv_commands.h"
#include "test_support.h"

namespace {

constexpr uint32_t DEFAULT_ENTRIES = 1000000;
constexpr int DEFAULT_ROUNDS = 21;
constexpr double DECODE_GOAL = 0.3;    // at least this fraction of memcpy's speed
constexpr double CPLQUERY_GOAL = 1.5;  // at most this multiple of the printing loop's time
constexpr size_t SEQUENCE_AT = 20;     // value offset 0 of a message with a 0x83 length

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()> &work)
{
    auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a and b alternately for the given rounds, each returning its time in ms; the medians.
std::pair<double, double> timePair(int rounds, const std::function<double()> &a, const std::function<double()> &b)
{
    std::vector<double> ta, tb;
    for (int r = 0; r < rounds; ++r) {
        ta.push_back(a());
        tb.push_back(b());
    }
    return {median(ta), median(tb)};
}

// ---- decode ----

// A stream over a prepared reply in memory: the request is swallowed, its sequence number
// copied into the reply, and the reply handed out as the reader asks for it.
struct MemoryStream {
    klvtest::Bytes *reply;
    size_t at = 0;
};

int memoryWrite(void *ctx, const void *data, uint32_t n)
{
    auto *s = static_cast<MemoryStream *>(ctx);
    if (n >= SEQUENCE_AT + 4)
        std::memcpy(s->reply->data() + SEQUENCE_AT, static_cast<const uint8_t *>(data) + SEQUENCE_AT, 4);
    s->at = 0;
    return static_cast<int>(n);
}

int memoryRead(void *ctx, void *buffer, uint32_t max)
{
    auto *s = static_cast<MemoryStream *>(ctx);
    size_t n = std::min<size_t>(max, s->reply->size() - s->at);
    if (n == 0)
        return -1;
    std::memcpy(buffer, s->reply->data() + s->at, n);
    s->at += n;
    return static_cast<int>(n);
}

klvtest::Bytes listReply(uint32_t entries)
{
    klvtest::Bytes fields;
    klvtest::put32(fields, 0);
    klvtest::put32(fields, entries);
    klvtest::put32(fields, 16);
    fields.reserve(fields.size() + size_t(entries) * 16 + 1);
    uint8_t id[16];
    for (uint32_t i = 0; i < entries; ++i) {
        klvtest::FakeKlvServer::compositionId(i, id);
        fields.insert(fields.end(), id, id + 16);
    }
    fields.push_back(0);
    return klvtest::message(REPLY_GETCPLLIST_Packer.UL, fields);
}

// Each exchange allocates the reply's buffer and the compositions' array, 16 MB each. With
// malloc's defaults the two are returned to the kernel when freed (the heap top then exceeds
// the trim threshold), so every exchange also pays for mapping fresh zeroed pages; with
// malloc told to keep freed memory, what remains is the decode's own work. Both are shown.
constexpr int KEEP_FREED_MEMORY = 256 << 20;
constexpr int LARGEST_HEAP_BLOCK = 32 << 20;  // glibc's ceiling for M_MMAP_THRESHOLD

bool benchDecode(uint32_t entries, int rounds)
{
    klvtest::Bytes reply = listReply(entries);
    MemoryStream stream{&reply};
    PROTOCOL protocol;
    ProtocolInit(&protocol, ProtocolPackerTbl, &KLVFixedOps, nullptr);
    protocol.IOCtx = &stream;
    protocol.IORead = memoryRead;
    protocol.IOWrite = memoryWrite;

    std::vector<uint8_t> copy(reply.size());
    std::memset(copy.data(), 1, copy.size());
    bool ok = true;
    auto floor = [&] {
        return millisecondsOf([&] {
            std::memcpy(copy.data(), reply.data(), reply.size());
            asm volatile("" : : "r"(copy.data()) : "memory");
        });
    };
    auto decode = [&] {
        CMD_GETCPLLIST in;
        REPLY_GETCPLLIST out;
        CMD_GETCPLLIST_Init(&in);
        double ms = millisecondsOf([&] { ok = ok && ProtocolCmd_GETCPLLIST(&protocol, &in, &out) == 0; });
        if (ok && (out.CplIdsCount != entries ||
                   std::memcmp(out.CplIds[entries - 1].Uuid, reply.data() + reply.size() - 17, 16) != 0))
            ok = false;
        ProtocolCleanupReply_GETCPLLIST(&protocol, &out);
        return ms;
    };
    std::printf("GETCPLLIST reply of %u compositions (%zu bytes), medians of %d rounds\n", entries,
                reply.size(), rounds);
    for (bool keep : {false, true}) {
        if (keep) {
            mallopt(M_TRIM_THRESHOLD, KEEP_FREED_MEMORY);
            mallopt(M_MMAP_THRESHOLD, LARGEST_HEAP_BLOCK);
        }
        auto [f, d] = timePair(rounds, floor, decode);
        if (!ok) {
            std::fprintf(stderr, "decode: the exchange failed or gave other compositions\n");
            return false;
        }
        std::printf("%s\n", keep ? "-- malloc keeping freed memory" : "-- malloc's defaults (fresh pages)");
        std::printf("%-44s %10.2f ms\n", "floor: memcpy of the reply", f);
        std::printf("%-44s %10.2f ms\n", "ProtocolCmd_GETCPLLIST from memory", d);
        std::printf("%-44s %10.2fx memcpy (goal >= %.1fx)\n", "decode speed", f / d, DECODE_GOAL);
        if (!keep) {
            // For scale: the same copy into pages mapped for it, as the exchange's storage is.
            std::vector<double> times;
            for (int r = 0; r < rounds; ++r) {
                void *p = mmap(nullptr, reply.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED)
                    return false;
                times.push_back(millisecondsOf([&] { std::memcpy(p, reply.data(), reply.size()); }));
                munmap(p, reply.size());
            }
            double mapped = median(times);
            std::printf("%-44s %10.2f ms\n", "  memcpy into freshly mapped pages", mapped);
            std::printf("%-44s %10.2fx that copy\n", "  decode speed", mapped / d);
        }
    }
    return true;
}

// ---- cplquery ----

// Two lower-case hexadecimal digits per byte value.
struct HexPairs {
    char pair[256][2];
    HexPairs()
    {
        const char *digits = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = digits[b >> 4];
            pair[b][1] = digits[b & 15];
        }
    }
};

// The floor: the same lines from UUIDs held in memory, through a hex table.
void printList(const std::vector<uint8_t> &ids, const char *path)
{
    static const HexPairs hex;
    std::FILE *out = std::fopen(path, "w");
    if (!out)
        return;
    char text[37];
    const size_t n = ids.size() / 16;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *u = &ids[i * 16];
        char *t = text;
        for (int b = 0; b < 16; ++b) {
            if (b == 4 || b == 6 || b == 8 || b == 10)
                *t++ = '-';
            std::memcpy(t, hex.pair[u[b]], 2);
            t += 2;
        }
        *t = '\0';
        std::fprintf(out, "%04lu:\t%s\n", static_cast<unsigned long>(i), text);
    }
    std::fclose(out);
}

// Runs cplquery against the server with its standard output on path; its exit status, and
// the CPU time it used (user and system) in *cpuMs when given.
int runCplquery(const char *path, double *cpuMs = nullptr)
{
    const char *argv[] = {CPLQUERY_PATH, "-a", "127.0.0.1", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, CPLQUERY_PATH, &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    if (cpuMs)
        *cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return WEXITSTATUS(status);
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool benchCplquery(uint32_t entries, int rounds)
{
    klvtest::FakeKlvServer server(klvtest::Script::List, entries);
    std::vector<uint8_t> ids(size_t(entries) * 16);
    for (uint32_t i = 0; i < entries; ++i)
        klvtest::FakeKlvServer::compositionId(i, &ids[size_t(i) * 16]);

    char listed[] = "/tmp/klv-decode-bench-XXXXXX";
    int fd = mkstemp(listed);
    if (fd < 0)
        return false;
    close(fd);
    std::string printed = std::string(listed) + ".floor";
    int status = runCplquery(listed);
    printList(ids, printed.c_str());
    bool same = status == 0 && slurp(listed) == slurp(printed);
    unlink(listed);
    unlink(printed.c_str());
    if (!same) {
        std::fprintf(stderr, "cplquery: exit %d, or its output differs from the printing loop's\n", status);
        return false;
    }

    bool ok = true;
    std::vector<double> cpu;
    auto times = timePair(
        rounds, [&] { return millisecondsOf([&] { printList(ids, "/dev/null"); }); },
        [&] {
            double used = 0;
            double ms = millisecondsOf([&] { ok = ok && runCplquery("/dev/null", &used) == 0; });
            cpu.push_back(used);
            return ms;
        });
    if (!ok) {
        std::fprintf(stderr, "cplquery failed\n");
        return false;
    }
    std::printf("%-44s %10.2f ms\n", "floor: printing loop with a hex table", times.first);
    std::printf("%-44s %10.2f ms (CPU %.2f ms)\n", "cplquery -a 127.0.0.1 > /dev/null", times.second,
                median(cpu));
    std::printf("%-44s %10.2fx the loop (goal <= %.1fx)\n", "cplquery time", times.second / times.first,
                CPLQUERY_GOAL);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t entries = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : DEFAULT_ENTRIES;
    int rounds = argc > 2 ? std::atoi(argv[2]) : DEFAULT_ROUNDS;
    std::string only = argc > 3 ? argv[3] : "";
    if (entries == 0 || rounds <= 0 || (only != "" && only != "decode" && only != "cplquery")) {
        std::fprintf(stderr, "usage: klv_decode_bench [entries [rounds [decode|cplquery]]]\n");
        return 2;
    }
    bool ok = true;
    if (only != "cplquery")
        ok = benchDecode(entries, rounds);
    if (only != "decode")
        ok = benchCplquery(entries, rounds) && ok;
    return ok ? 0 : 1;
}
