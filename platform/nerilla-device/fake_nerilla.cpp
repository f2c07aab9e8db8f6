// libfakenerilla.so: the board driver's device, modelled from a state directory.
// Takes over the C library's open, ioctl, mmap, munmap, close, select and poll for the
// device path only; every other call passes through. The state directory and the device
// path come from the launcher fake-nerilla (FAKE_NERILLA_STATE, FAKE_NERILLA_DEVICE).
//
// State files (binary records unless said otherwise):
//   info, info_ext, serial        answers of 0x38, 0x8C, 0x4F
//   key.<selector>                answer of 0x4E (the whole 1,544-byte record)
//   sm_address, sm_address.<sel>  answers of 0x76 and 0x7E (16 bytes)
//   req_<nr>                      answer of any other reading request (nr in lower-case hex);
//                                 without it a read fails (ENODATA), a read-write request
//                                 keeps the caller's record
//   fail                          text lines "<nr hex> <errno> [<times>|+<times>]": the
//                                 request fails (always, its first <times> calls, or every
//                                 call after the first <times>)
//   registers                     text lines "<offset> <value>": the FPGA registers read by
//                                 0xF0; a PCI transfer start (0xF4) checks region 2 against
//                                 the test pattern and puts the count of wrong words into 132
//   ddr_records                   answer of 0xF3 (up to 4096 records of 32 bytes)
//   scoreboard_version            text: the first word of the scoreboard (default 0x00010002)
//   wait                          text "ok" (default), "timeout" or "fail": how the completion
//                                 wait (select or poll for writing) ends
//   calls.log                     every device call, appended
//   written_<nr>                  the last record of a writing request
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int MAX_FDS = 4096;
bool device_fd[MAX_FDS];
unsigned hits[256];

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char *state_dir()
{
    return getenv("FAKE_NERILLA_STATE");
}

bool is_device(const char *path)
{
    if (!path || !state_dir())
        return false;
    const char *device = getenv("FAKE_NERILLA_DEVICE");
    return strcmp(path, device && *device ? device : "/dev/nerilla0") == 0;
}

bool is_device_fd(int fd)
{
    return fd >= 0 && fd < MAX_FDS && device_fd[fd];
}

std::string state_path(const std::string &name)
{
    return std::string(state_dir()) + "/" + name;
}

void log_call(const char *format, ...)
{
    FILE *f = fopen(state_path("calls.log").c_str(), "a");
    if (!f)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(f, format, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

// Copies the state file into the record (at most size bytes); false when it is missing.
bool read_state(const std::string &name, void *record, size_t size)
{
    FILE *f = fopen(state_path(name).c_str(), "rb");
    if (!f)
        return false;
    size_t n = fread(record, 1, size, f);
    (void)n;
    fclose(f);
    return true;
}

void write_state(const std::string &name, const void *record, size_t size)
{
    if (FILE *f = fopen(state_path(name).c_str(), "wb")) {
        fwrite(record, 1, size, f);
        fclose(f);
    }
}

// The errno the state's fail list gives this request now, or 0.
int scripted_failure(unsigned nr)
{
    FILE *f = fopen(state_path("fail").c_str(), "r");
    if (!f)
        return 0;
    unsigned hit = ++hits[nr & 0xFF];
    int result = 0;
    char line[128];
    while (!result && fgets(line, sizeof line, f)) {
        unsigned failing = 0, times = 0;
        int error = 0;
        char count[16] = {};
        int fields = sscanf(line, "%x %d %15s", &failing, &error, count);
        if (fields < 2 || failing != nr)
            continue;
        times = unsigned(strtoul(count[0] == '+' ? count + 1 : count, nullptr, 10));
        if (fields == 2 || (count[0] == '+' ? hit > times : hit <= times))
            result = error;
    }
    fclose(f);
    return result;
}

std::string hex_name(const char *prefix, unsigned nr)
{
    char name[32];
    snprintf(name, sizeof name, "%s%02x", prefix, nr);
    return name;
}

bool by_value(unsigned nr)
{
    switch (nr) {
    case 0x00: case 0x2C: case 0x54: case 0x95: case 0x97:
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: case 0xF8:
        return true;
    default:
        return false;
    }
}

// Regions mapped so far on the device (the third mmap is region 2, the fifth the scoreboard).
struct Region {
    void *address;
    size_t length;
};
Region regions[8];
int mapped;
bool pci_done;
uint32_t pci_errors;

std::string text_state(const std::string &name)
{
    char text[64] = {};
    read_state(name, text, sizeof text - 1);
    text[strcspn(text, "\r\n")] = 0;
    return text;
}

uint32_t fpga_register(uint32_t offset)
{
    if (offset == 132 && pci_done)
        return pci_errors;
    uint32_t value = 0;
    if (FILE *f = fopen(state_path("registers").c_str(), "r")) {
        unsigned long at, v;
        while (fscanf(f, "%li %li", reinterpret_cast<long *>(&at), reinterpret_cast<long *>(&v)) == 2)
            if (at == offset)
                value = uint32_t(v);
        fclose(f);
    }
    return value;
}

// The board compares the transferred buffer with the same pattern sequence.
uint32_t check_pci_pattern(size_t bytes)
{
    if (mapped < 3 || regions[2].length < bytes)
        return uint32_t(bytes / 8);
    const uint8_t *p = static_cast<const uint8_t *>(regions[2].address);
    uint64_t word = 0x3B49670D82FA5E1CULL;
    const uint64_t mask = (1ULL << 63) | (1ULL << 62) | (1ULL << 61) | (1ULL << 39) | (1ULL << 19);
    uint32_t wrong = 0;
    for (size_t i = 0; i < bytes / 8; ++i) {
        uint64_t got = 0;
        for (int b = 0; b < 8; ++b)
            got = got << 8 | p[8 * i + size_t(b)];
        wrong += got != word;
        bool out = word & 1;
        word >>= 1;
        if (out)
            word ^= mask;
    }
    return wrong;
}

int device_ioctl(unsigned long request, unsigned long argument)
{
    unsigned nr = _IOC_NR(request), size = _IOC_SIZE(request), dir = _IOC_DIR(request);
    if (by_value(nr))
        log_call("ioctl 0x%08lX %ld", request, long(argument));
    else
        log_call("ioctl 0x%08lX", request);
    if (int error = scripted_failure(nr)) {
        errno = error;
        return -1;
    }
    void *record = reinterpret_cast<void *>(argument);
    if (nr == 0xF4) {
        pci_errors = check_pci_pattern(argument);
        pci_done = true;
    }
    if (nr == 0xF0) {
        uint32_t offset;
        memcpy(&offset, reinterpret_cast<void *>(argument), 4);
        uint32_t value = fpga_register(offset);
        memcpy(reinterpret_cast<void *>(argument), &value, 4);
        return 0;
    }
    if (nr == 0xF3) {
        memset(reinterpret_cast<void *>(argument), 0, 4096 * 32);
        read_state("ddr_records", reinterpret_cast<void *>(argument), 4096 * 32);
        return 0;
    }
    if (by_value(nr)) {
        char text[32];
        int n = snprintf(text, sizeof text, "%ld\n", long(argument));
        write_state(hex_name("written_", nr), text, size_t(n));
        return 0;
    }
    if (dir & _IOC_WRITE)
        write_state(hex_name("written_", nr), record, size);
    if (!(dir & _IOC_READ))
        return 0;
    std::string name;
    switch (nr) {
    case 0x38: name = "info"; break;
    case 0x8C: name = "info_ext"; break;
    case 0x4F: name = "serial"; break;
    case 0x76: name = "sm_address"; break;
    case 0x4E: {
        uint32_t selector;
        memcpy(&selector, static_cast<char *>(record) + 1540, 4);
        name = "key." + std::to_string(selector);
        break;
    }
    case 0x7E: {
        uint16_t selector;
        memcpy(&selector, static_cast<char *>(record) + 12, 2);
        name = "sm_address." + std::to_string(selector);
        break;
    }
    default:
        name = hex_name("req_", nr);
    }
    // A reading request without its answer fails; a read-write one leaves the record as
    // it came, except the device key, which is missing then.
    if (!read_state(name, record, size) && (!(dir & _IOC_WRITE) || nr == 0x4E)) {
        errno = ENODATA;
        return -1;
    }
    return 0;
}

int device_open(const char *path)
{
    static auto real_open = next<int (*)(const char *, int, ...)>("open");
    int fd = real_open("/dev/null", O_RDWR | O_CLOEXEC);
    log_call("open %s", path);
    if (fd >= 0 && fd < MAX_FDS)
        device_fd[fd] = true;
    return fd;
}

}  // namespace

extern "C" {

#define FAKE_OPEN(name, ...)                                                   \
    int name(const char *path, int flags, ...)                                 \
    {                                                                          \
        if (is_device(path))                                                   \
            return device_open(path);                                          \
        va_list ap;                                                            \
        va_start(ap, flags);                                                   \
        mode_t mode = va_arg(ap, mode_t);                                      \
        va_end(ap);                                                            \
        static auto real = next<int (*)(const char *, int, ...)>(#name);       \
        return real(path, flags, mode);                                        \
    }
FAKE_OPEN(open)
FAKE_OPEN(open64)

#define FAKE_OPENAT(name)                                                      \
    int name(int dirfd, const char *path, int flags, ...)                      \
    {                                                                          \
        if (is_device(path))                                                   \
            return device_open(path);                                          \
        va_list ap;                                                            \
        va_start(ap, flags);                                                   \
        mode_t mode = va_arg(ap, mode_t);                                      \
        va_end(ap);                                                            \
        static auto real = next<int (*)(int, const char *, int, ...)>(#name);  \
        return real(dirfd, path, flags, mode);                                 \
    }
FAKE_OPENAT(openat)
FAKE_OPENAT(openat64)

int __open_2(const char *path, int flags)
{
    return open(path, flags, 0);
}

int __open64_2(const char *path, int flags)
{
    return open64(path, flags, 0);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    return openat(dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    return openat64(dirfd, path, flags, 0);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    unsigned long argument = va_arg(ap, unsigned long);
    va_end(ap);
    if (is_device_fd(fd))
        return device_ioctl(request, argument);
    static auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, argument);
}

void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    static auto real = next<void *(*)(void *, size_t, int, int, int, off_t)>("mmap");
    if (!is_device_fd(fd))
        return real(address, length, prot, flags, fd, offset);
    log_call("mmap %zu", length);
    void *p = real(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return p;
    if (mapped == 4) {  // the scoreboard
        std::string text = text_state("scoreboard_version");
        uint32_t version = text.empty() ? 0x00010002u : uint32_t(strtoul(text.c_str(), nullptr, 0));
        if (length >= 4)
            memcpy(p, &version, 4);
    }
    if (mapped < 8)
        regions[mapped] = {p, length};
    ++mapped;
    if (!(prot & PROT_WRITE))
        mprotect(p, length, prot);
    return p;
}

void *mmap64(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    return mmap(address, length, prot, flags, fd, offset);
}

int munmap(void *address, size_t length)
{
    static auto real = next<int (*)(void *, size_t)>("munmap");
    for (int i = 0; i < mapped && i < 8; ++i)
        if (regions[i].address == address)
            log_call("munmap %zu", length);
    return real(address, length);
}

// The completion wait as the state's "wait" file gives it; true when it takes over.
int device_wait(int *ready)
{
    std::string how = text_state("wait");
    log_call("wait");
    if (how == "timeout") {
        *ready = 0;
        return 0;
    }
    if (how == "fail") {
        errno = EIO;
        return -1;
    }
    *ready = 1;
    return 1;
}

int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout)
{
    static auto real = next<int (*)(int, fd_set *, fd_set *, fd_set *, struct timeval *)>("select");
    for (int fd = 0; writefds && fd < nfds && fd < MAX_FDS; ++fd)
        if (device_fd[fd] && FD_ISSET(fd, writefds)) {
            int ready = 0;
            int rc = device_wait(&ready);
            if (readfds)
                FD_ZERO(readfds);
            if (exceptfds)
                FD_ZERO(exceptfds);
            FD_ZERO(writefds);
            if (ready)
                FD_SET(fd, writefds);
            return rc;
        }
    return real(nfds, readfds, writefds, exceptfds, timeout);
}

int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    static auto real = next<int (*)(struct pollfd *, nfds_t, int)>("poll");
    for (nfds_t i = 0; i < count; ++i)
        if (is_device_fd(fds[i].fd) && (fds[i].events & POLLOUT)) {
            int ready = 0;
            int rc = device_wait(&ready);
            for (nfds_t j = 0; j < count; ++j)
                fds[j].revents = 0;
            if (ready)
                fds[i].revents = POLLOUT;
            return rc;
        }
    return real(fds, count, timeout);
}

int close(int fd)
{
    if (is_device_fd(fd)) {
        device_fd[fd] = false;
        log_call("close");
    }
    static auto real = next<int (*)(int)>("close");
    return real(fd);
}

}  // extern "C"
