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
//   fail                          text lines "<nr hex> <errno> [<times>]": the request fails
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
        int fields = sscanf(line, "%x %d %u", &failing, &error, &times);
        if (fields >= 2 && failing == nr && (fields == 2 || hit <= times))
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
