#include "board_test_support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace boardtest {

namespace {

void makeDirs(const std::string &dir)
{
    for (size_t at = 1; at != std::string::npos;) {
        at = dir.find('/', at + 1);
        mkdir(dir.substr(0, at).c_str(), 0755);
    }
}

std::string dirOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

}  // namespace

void writeFile(const std::string &path, const std::string &text)
{
    makeDirs(dirOf(path));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void replaceFile(const std::string &path, const std::string &text)
{
    std::string tmp = dirOf(path) + "/.replace.tmp";
    writeFile(tmp, text);
    rename(tmp.c_str(), path.c_str());
}

void setBoardState(const std::string &name, const std::string &value)
{
    replaceFile(std::string(LIBBOARD_DIR) + "/" + name, value);
}

std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string withoutStamp(const std::string &line)
{
    if (line.empty() || line[0] != '[')
        return line;
    size_t close = line.find(']');
    return close == std::string::npos ? line : line.substr(close + 1);
}

std::vector<std::string> logLines(const std::string &path)
{
    std::vector<std::string> lines = readLines(path);
    for (std::string &line : lines)
        line = withoutStamp(line);
    return lines;
}

std::vector<std::string> unstampedLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(withoutStamp(line));
    return lines;
}

std::vector<std::string> boardCalls()
{
    return readLines(CALLS_LOG);
}

unsigned long passCount(const std::string &name)
{
    for (const std::string &line : readLines(std::string(LIBBOARD_DIR) + "/counts"))
        if (line.compare(0, name.size() + 1, name + " ") == 0)
            return std::stoul(line.substr(name.size() + 1));
    return 0;
}

static bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

bool waitForCall(const std::string &call, int ms)
{
    return waitUntil([&] { return contains(boardCalls(), call); }, ms);
}

bool waitForLog(const std::string &line, int ms)
{
    return waitUntil([&] { return contains(logLines(PANELMGRD_LOG), line); }, ms);
}

void Daemon::install()
{
    makeDirs("/quorin/log");
    makeDirs("/quorin/bin");
    makeDirs("/quorin/etc/0");  // the appliance has its configuration directories
    std::ifstream in(PANELMGRD_PATH, std::ios::binary);
    std::ofstream out(BOARD_STATUS_KEY_PATH, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    chmod(BOARD_STATUS_KEY_PATH, 0755);
}

RunResult Daemon::run(const std::vector<std::string> &args)
{
    struct stat st;
    if (stat(BOARD_STATUS_KEY_PATH, &st) != 0 || st.st_size == 0)
        install();
    return runProgram(BOARD_STATUS_KEY_PATH, args, RUN_TIMEOUT_MS);
}

bool Daemon::start()
{
    size_t before = readLines(PANELMGRD_LOG).size();
    if (run().status != 0)
        return false;
    return waitUntil(
        [&] {
            std::vector<std::string> lines = logLines(PANELMGRD_LOG);
            for (size_t i = before; i < lines.size(); ++i)
                if (lines[i] == "[INFO ]: panelmgrd: starting main loop..")
                    return true;
            return false;
        },
        RUN_TIMEOUT_MS);
}

pid_t findProcess(const std::string &program)
{
    DIR *proc = opendir("/proc");
    pid_t found = -1;
    while (dirent *e = proc ? readdir(proc) : nullptr) {
        char exe[300], target[256];
        snprintf(exe, sizeof exe, "/proc/%s/exe", e->d_name);
        ssize_t n = readlink(exe, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (program == target) {
            found = pid_t(atoi(e->d_name));
            break;
        }
    }
    if (proc)
        closedir(proc);
    return found;
}

pid_t Daemon::pid()
{
    return findProcess(BOARD_STATUS_KEY_PATH);
}

void Daemon::wake()
{
    pid_t p = pid();
    if (p > 0)
        kill(p, SIGUSR1);
}

bool Daemon::signalAndWait(int signo, int ms)
{
    pid_t p = pid();
    if (p <= 0)
        return true;
    kill(p, signo);
    // The daemon is not our child: it ends when its /proc entry is gone or a zombie.
    return waitUntil(
        [&] {
            std::string stat = readFile("/proc/" + std::to_string(p) + "/stat");
            size_t close = stat.rfind(')');
            return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
        },
        ms);
}

Spawned::Spawned(const std::string &path, const std::vector<std::string> &args) : child_(path, args)
{
}

int Spawned::wait(int ms)
{
    child_.finished(ms);
    return child_.exitCode();
}

int Spawned::signalAndWait(int signo, int ms)
{
    child_.signal(signo);
    return wait(ms);
}

RunResult board(const std::vector<std::string> &args)
{
    return runProgram(BOARD_PATH, args, RUN_TIMEOUT_MS);
}

BoardObjects::BoardObjects()
{
    struct stat st;
    if (stat(BOARD_STATUS_KEY_PATH, &st) != 0)
        writeFile(BOARD_STATUS_KEY_PATH, "");
    key_t key = board_status_key();
    queue_ = msgget(key, IPC_CREAT | IPC_EXCL | 0);
    segment_ = shmget(key, BOARD_STATUS_SHM_SIZE, IPC_CREAT | IPC_EXCL | 0);
    if (queue_ < 0 || segment_ < 0)
        return;
    status_ = board_segment_attach(segment_);
    if (!status_)
        return;
    memset(status_, 0, BOARD_STATUS_SHM_SIZE);
    status_->hdmi_count = BOARD_HDMI_IN_USE;
}

BoardObjects::~BoardObjects()
{
    if (status_)
        shmdt(status_);
    if (segment_ >= 0)
        shmctl(segment_, IPC_RMID, nullptr);
    if (queue_ >= 0)
        msgctl(queue_, IPC_RMID, nullptr);
}

std::vector<std::string> BoardObjects::takeTexts()
{
    std::vector<std::string> texts;
    struct {
        long mtype;
        char text[8192];
    } msg;
    for (;;) {
        ssize_t n = msgrcv(queue_, &msg, sizeof msg.text, BOARD_COMMAND_TYPE, IPC_NOWAIT | MSG_NOERROR);
        if (n < 0)
            break;
        texts.emplace_back(msg.text, size_t(n));
    }
    return texts;
}

std::vector<board_command_msg> BoardObjects::takeCommands()
{
    std::vector<board_command_msg> commands;
    for (const std::string &text : takeTexts()) {
        EXPECT_EQ(text.size(), size_t(BOARD_COMMAND_TEXT_SIZE));
        board_command_msg msg {};
        msg.mtype = BOARD_COMMAND_TYPE;
        memcpy(msg.text.bytes, text.data(), std::min(text.size(), sizeof msg.text.bytes));
        commands.push_back(msg);
    }
    return commands;
}

bool BoardObjects::sendRaw(long type, const std::string &text)
{
    return boardtest::sendRaw(queue_, type, text);
}

bool sendRaw(int queue, long type, const std::string &text)
{
    std::vector<char> buffer(sizeof(long) + text.size());
    memcpy(buffer.data(), &type, sizeof type);
    memcpy(buffer.data() + sizeof type, text.data(), text.size());
    return msgsnd(queue, buffer.data(), text.size(), 0) == 0;
}

std::string commandText(const board_command_msg &msg)
{
    return std::string(reinterpret_cast<const char *>(msg.text.bytes), BOARD_COMMAND_TEXT_SIZE);
}

}  // namespace boardtest
