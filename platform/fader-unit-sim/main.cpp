// fader-unit-sim: the remote fader unit on its serial line, for tests inside scripts/sandbox.
//
//   fader-unit-sim [--device /dev/ttyS1] [--out FILE] [--err FILE] -- PROGRAM [ARG...]
//
// Opens a pty pair and starts PROGRAM in a private mount namespace whose /dev is a tmpfs
// holding the usual nodes and links bound back from the sandbox's /dev, and the device path
// bound to the pty's slave; PROGRAM's standard streams go to the two files (default
// /dev/null). On the master it plays the unit: commands on standard input ("send TEXT" with
// C escapes \n \r \t \\ \xHH, "wait MS", "hangup" closes the unit's end of the line), and each
// line PROGRAM writes on the line appears on standard output. SIGINT and SIGTERM are passed on to PROGRAM; the exit status is PROGRAM's.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

pid_t g_child = -1;

void forward(int sig)
{
    if (g_child > 0)
        kill(g_child, sig);
}

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "fader-unit-sim: %s: %s\n", what.c_str(), strerror(errno));
    _exit(127);
}

// Binds src onto a new node at dst of the same kind.
void bindNode(const std::string &src, const std::string &dst)
{
    struct stat st;
    if (lstat(src.c_str(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        char target[256];
        ssize_t n = readlink(src.c_str(), target, sizeof(target) - 1);
        if (n > 0) {
            target[n] = '\0';
            if (symlink(target, dst.c_str()) != 0)
                fail("symlink " + dst);
        }
        return;
    }
    if (S_ISDIR(st.st_mode))
        mkdir(dst.c_str(), 0755);
    else
        close(open(dst.c_str(), O_CREAT | O_WRONLY, 0644));
    if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail("bind " + dst);
}

// In the child: the private /dev, then PROGRAM.
[[noreturn]] void runProgram(const std::string &device, const std::string &slave, const std::string &out,
                             const std::string &err, char **argv)
{
    if (unshare(CLONE_NEWNS) != 0)
        fail("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("make private");
    char old[] = "/tmp/.fader-unit-dev-XXXXXX";
    if (mkdtemp(old) == nullptr)
        fail("mkdtemp");
    if (mount("/dev", old, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail("keep /dev");
    if (mount("fader-dev", "/dev", "tmpfs", 0, "mode=0755") != 0)
        fail("tmpfs on /dev");
    for (const char *name : {"null", "zero", "full", "random", "urandom", "tty", "fd", "stdin", "stdout", "stderr",
                             "pts", "shm"})
        bindNode(std::string(old) + "/" + name, std::string("/dev/") + name);
    std::string slaveInOld = std::string(old) + slave.substr(strlen("/dev"));
    close(open(device.c_str(), O_CREAT | O_WRONLY, 0600));
    if (mount(slaveInOld.c_str(), device.c_str(), nullptr, MS_BIND, nullptr) != 0)
        fail("bind " + device);
    umount2(old, MNT_DETACH);
    rmdir(old);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || n < 0)
        fail("standard streams");
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv);
    fail(std::string("exec ") + argv[0]);
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char e = text[++i];
        if (e == 'n')
            out += '\n';
        else if (e == 'r')
            out += '\r';
        else if (e == 't')
            out += '\t';
        else if (e == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += e;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: fader-unit-sim [--device PATH] [--out FILE] [--err FILE] -- PROGRAM [ARG...]\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        fputs(usage, stdout);
        return 0;
    }
    std::string device = "/dev/ttyS1", out = "/dev/null", err = "/dev/null";
    int i = 1;
    bool known = true;
    for (; i < argc && std::string(argv[i]) != "--"; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            break;
        if (a == "--device")
            device = argv[++i];
        else if (a == "--out")
            out = argv[++i];
        else if (a == "--err")
            err = argv[++i];
        else
            known = false;
    }
    if (!known || i >= argc - 1) {
        fputs(usage, stderr);
        return 2;
    }
    int master = -1, slave = -1;
    char slaveName[128];
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0)
        fail("openpty");
    g_child = fork();
    if (g_child == 0) {
        close(master);
        runProgram(device, slaveName, out, err, argv + i + 1);
    }
    close(slave);
    signal(SIGINT, forward);
    signal(SIGTERM, forward);

    std::string fromProgram, commands;
    bool stdinOpen = true;
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        poll(fds, 2, 50);
        if (fds[0].revents & POLLIN) {
            char buf[256];
            ssize_t n = read(master, buf, sizeof(buf));
            for (ssize_t k = 0; k < n; ++k) {
                fromProgram += buf[k];
                if (buf[k] == '\n') {
                    fputs(fromProgram.c_str(), stdout);
                    fflush(stdout);
                    fromProgram.clear();
                }
            }
        }
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[256];
            ssize_t n = read(0, buf, sizeof(buf));
            if (n <= 0)
                stdinOpen = false;
            else
                commands.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = commands.find('\n')) != std::string::npos) {
                std::string line = commands.substr(0, nl);
                commands.erase(0, nl + 1);
                if (line.rfind("send ", 0) == 0 && master >= 0) {
                    std::string bytes = unescape(line.substr(5));
                    if (write(master, bytes.data(), bytes.size()) < 0)
                        perror("fader-unit-sim: write");
                } else if (line == "hangup" && master >= 0) {
                    close(master);
                    master = -1;
                } else if (line.rfind("wait ", 0) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(atoi(line.c_str() + 5)));
                }
            }
        }
        pid_t w = waitpid(g_child, &status, WNOHANG);
        if (w == g_child)
            break;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
