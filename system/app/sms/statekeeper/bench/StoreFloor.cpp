// store_floor: the floors of the parameter store benchmarks, plain system calls and nothing
// else, launched by statekeeper_bench inside the sandbox.
//   store_floor read DIR         opens, reads and closes every file of DIR
//   store_floor write MANIFEST   writes every file that MANIFEST lists ("SIZE PATH" lines),
//                                created or truncated, with plain write calls
//   store_floor serve FLUSH      a bare bus member: for every frame of the gain record it
//                                does what the server does to store a change (text dump,
//                                pong copy, ping copy, pong copy removed; with FLUSH 1 each
//                                copy is flushed and the directory after the removal), then
//                                sends the frame back; "ready" on standard output once it
//                                listens
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

unsigned char buffer[65536];

int readDirectory(const char* directory)
{
    DIR* d = opendir(directory);
    if (!d)
        return 1;
    const int dfd = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        while (read(fd, buffer, sizeof(buffer)) > 0) {
        }
        close(fd);
    }
    closedir(d);
    return 0;
}

bool writeFile(const char* path, const unsigned char* bytes, size_t length, bool flush)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes, length) == static_cast<ssize_t>(length);
    if (flush && fdatasync(fd) != 0)
        ok = false;
    return close(fd) == 0 && ok;
}

int writeManifest(const char* manifest)
{
    FILE* in = fopen(manifest, "r");
    if (!in)
        return 1;
    size_t size = 0;
    char path[4096];
    int failed = 0;
    while (fscanf(in, "%zu %4095s", &size, path) == 2) {
        if (size > sizeof(buffer) || !writeFile(path, buffer, size, false))
            failed = 1;
    }
    fclose(in);
    return failed;
}

int serve(bool flush)
{
    const char* text = "/quorin/kq/data/parameters/text/1003.txt";
    const char* pong = "/quorin/kq/data/parameters/pong/param1003_ver10";
    const char* ping = "/quorin/kq/data/parameters/ping/param1003_ver10";
    const char* pongDirectory = "/quorin/kq/data/parameters/pong/";
    const uint32_t gainType = 1003;

    const int fd = socket(AF_NETLINK, SOCK_RAW, 16);
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_groups = 0xFFFFFFFFu;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return 1;
    int queue = 8 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof(queue));
    std::printf("ready\n");
    std::fflush(stdout);

    unsigned char file[20];
    char dump[64];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        uint32_t type = 0;
        if (n >= 36)
            std::memcpy(&type, buffer + 16, 4);
        if (type != gainType)
            continue;
        // The record's 8 bytes between a head and a check word, as a parameter file holds them.
        std::memcpy(file, &type, 4);
        std::memset(file + 4, 10, 4);
        std::memcpy(file + 8, buffer + 28, 8);
        std::memset(file + 16, 0, 4);
        const int dumpLength = std::snprintf(dump, sizeof(dump), "{ gain : %u, uigain : %u, }\n",
                                             static_cast<unsigned>(buffer[28]), static_cast<unsigned>(buffer[32]));
        writeFile(text, reinterpret_cast<const unsigned char*>(dump), static_cast<size_t>(dumpLength), false);
        writeFile(pong, file, sizeof(file), flush);
        writeFile(ping, file, sizeof(file), flush);
        unlink(pong);
        if (flush) {
            const int dfd = open(pongDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            fsync(dfd);
            close(dfd);
        }
        sockaddr_nl to;
        std::memset(&to, 0, sizeof(to));
        to.nl_family = AF_NETLINK;
        to.nl_groups = 0xFFFFFFFFu;
        sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "read") == 0)
        return readDirectory(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return writeManifest(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0)
        return serve(std::strcmp(argv[2], "1") == 0);
    std::fprintf(stderr, "usage: store_floor read DIR | write MANIFEST | serve FLUSH\n");
    return 2;
}
