// playback-sim: plays the playback engine's status page for pacerd. It creates the POSIX
// shared-memory object "cuelinkd.out" (4096 bytes, zero-filled) when it is missing and
// sets only the bytes given: status at offset 0, buffer level and capacity as
// little-endian 16-bit values at 34 and 38, flags as a little-endian 32-bit value at 156.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *PAGE_NAME = "cuelinkd.out";
constexpr size_t PAGE_SIZE_BYTES = 4096;
constexpr size_t STATUS_OFFSET = 0, LEVEL_OFFSET = 34, CAPACITY_OFFSET = 38, FLAGS_OFFSET = 156;

const char USAGE[] = "usage: playback-sim [--status N] [--level N] [--capacity N] [--flags HEX]\n"
                     "       playback-sim --remove\n";

[[noreturn]] void usage(const char *why)
{
    fprintf(stderr, "playback-sim: %s\n%s", why, USAGE);
    exit(2);
}

unsigned long number(const char *text, int base, unsigned long max)
{
    char *end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, base);
    if (!*text || *end || errno || value > max)
        usage("bad number");
    return value;
}

void put_le(uint8_t *at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--remove") == 0) {
        if (shm_unlink(PAGE_NAME) != 0 && errno != ENOENT) {
            perror("playback-sim: shm_unlink");
            return 1;
        }
        return 0;
    }
    long status = -1, level = -1, capacity = -1;
    long long flags = -1;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc)
            usage("missing value");
        const char *value = argv[++i];
        if (option == "--status")
            status = long(number(value, 10, 0xff));
        else if (option == "--level")
            level = long(number(value, 10, 0xffff));
        else if (option == "--capacity")
            capacity = long(number(value, 10, 0xffff));
        else if (option == "--flags")
            flags = (long long)number(value, 16, 0xffffffffUL);
        else
            usage("unknown option");
    }
    int fd = shm_open(PAGE_NAME, O_RDWR | O_CREAT, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || (size_t(st.st_size) < PAGE_SIZE_BYTES && ftruncate(fd, PAGE_SIZE_BYTES) != 0)) {
        perror("playback-sim: cuelinkd.out");
        return 1;
    }
    void *map = mmap(nullptr, PAGE_SIZE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        perror("playback-sim: mmap");
        return 1;
    }
    uint8_t *page = static_cast<uint8_t *>(map);
    if (status >= 0)
        page[STATUS_OFFSET] = uint8_t(status);
    if (level >= 0)
        put_le(page + LEVEL_OFFSET, uint32_t(level), 2);
    if (capacity >= 0)
        put_le(page + CAPACITY_OFFSET, uint32_t(capacity), 2);
    if (flags >= 0)
        put_le(page + FLAGS_OFFSET, uint32_t(flags), 4);
    munmap(map, PAGE_SIZE_BYTES);
    return 0;
}
