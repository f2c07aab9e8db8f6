// The command line of sdcpctl: target selection, connection and the command loop.
#include "sdcpctl.h"

#include "sdcp.h"
#include "sdcp_commands.h"
#include "sdcp_names.h"

#include "dcinema-toolkit/exit_printf.h"
#include "dcinema-toolkit/file.h"
#include "dcinema-toolkit/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the words of a command line into SDCP exchanges over one connected socket. The entry
// function picks the target, connects and hands over the socket with the position of the first
// command; a loop then looks words up in the command table and runs what it finds. Commands take
// their values from the same argument list, so the shared index must move past exactly those
// values, or a value would be looked up as a command. A refused value or failed exchange ends the
// process from inside the command, while the two debug commands print their failures and return.
enum { OUTPUT_TEXT_SIZE = 2048, ADDRESS_FIELD = 16, FUNCTION_NAME_MAX = 31, LAMP_SERIAL_CODE_LENGTH = 16 };
enum { EXIT_USAGE = 1, EXIT_FAILURE_STATUS = 255 };
enum { SOCKET_TIMEOUT_CONNECT_S = 3, SOCKET_TIMEOUT_RUN_S = 30, KEY_RELEASE_DELAY_US = 100000 };
constexpr uint8_t ECHO_ITEM = 0x70;
constexpr uint8_t KEY_ZOOM_S = 0x78, KEY_UP = 0x7F;

void usage(const char *program)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format is built at run time, so the compiler cannot check it: the text may hold one
    // string conversion, for the program name, and a literal percent sign must be doubled.
    printf(usage_format().c_str(), program);
#pragma GCC diagnostic pop
    fflush(stdout);
}

void close_socket(int fd)
{
    // The descriptor is negative when socket() itself failed and the failure report still comes
    // through here.
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

[[noreturn]] void failure_report(int fd)
{
    // Replies of earlier commands are still buffered; flushing them first keeps them ahead of the
    // error text when both streams go to the same place.
    fflush(stdout);
    fprintf(stderr, "An error appear:\n%s\n", error_text());
    close_socket(fd);
    exit(EXIT_FAILURE_STATUS);
}

// An argument error: logged by the caller; ends the run without the failure report.
[[noreturn]] void argument_error(int fd)
{
    close_socket(fd);
    exit(EXIT_FAILURE_STATUS);
}

void set_timeouts(int fd, int seconds)
{
    // A time of 0 would mean no limit at all. A refused option is only logged, and the run goes on
    // with the limit the socket had before.
    struct timeval tv = {seconds, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        v_printf(V_WARNING, "setsockopt(SO_RCVTIMEO) failed!\n");
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
        v_printf(V_WARNING, "setsockopt(SO_SNDTIMEO) failed!\n");
}

void load_community()
{
    // The buffer is larger than the four characters wanted, so a line of five reads as five and is
    // refused instead of being cut to a valid length.
    char community[16];
    if (load_string_from_file(SDCP_COMMUNITY_FILE, community, sizeof(community)) == 0 && strlen(community) == 4)
        sdcp_set_community(community);
}

struct Target {
    // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator. The port
    // stays in host byte order until the connect.
    char address[ADDRESS_FIELD];
    uint16_t port;
};

// "ip:port": the address before the first colon, the port after the last one. Logs the
// reason and returns false when the argument is refused.
bool parse_custom_target(const char *arg, Target *target)
{
    const char *first = strchr(arg, ':');
    if (first == nullptr) {
        v_printf(V_ERROR, "Error: Invalid custom ip address: %s\n", arg);
        return false;
    }
    size_t length = static_cast<size_t>(first - arg);
    struct in_addr parsed;
    // Must come before the copy: a length of 15 still leaves room for the terminator, 16 does not.
    if (length >= sizeof(target->address)) {
        v_printf(V_ERROR, "Can't read ip address: %s\n", arg);
        return false;
    }
    memcpy(target->address, arg, length);
    target->address[length] = '\0';
    // Accepts a complete dotted address only, so an empty one is refused here. The binary result
    // is dropped, as the caller converts the text again. By now the target is already overwritten,
    // so it must not be used after a false return.
    if (inet_pton(AF_INET, target->address, &parsed) != 1) {
        v_printf(V_ERROR, "Can't read ip address: %s\n", arg);
        return false;
    }
    // A colon was found above, so strrchr cannot return null here.
    const char *port_text = strrchr(arg, ':') + 1;
    // strtoul sets errno on overflow but does not clear it on success; an older ERANGE would
    // otherwise count against a good number.
    errno = 0;
    unsigned long port = strtoul(port_text, nullptr, 10);
    if (errno == ERANGE) {
        v_printf(V_ERROR, "Can't read port number: %s\n", arg);
        return false;
    }
    // Also catches text without digits, which reads as 0, and "-1", which wraps to the largest
    // unsigned long. What passes fits 16 bits.
    if (port < 1 || port > 65534) {
        v_printf(V_ERROR, "Invalid port range: %s\n", arg);
        return false;
    }
    target->port = static_cast<uint16_t>(port);
    return true;
}

// A decimal number; text that is no number reads as 0.
long decimal(const char *text)
{
    // A number too large for long comes back as the nearest limit of the type, not wrapped.
    return strtol(text, nullptr, 10);
}

// A function number 0..20 in unsigned decimal; false when negative, too large or above 20.
bool function_number(const char *text, unsigned *function)
{
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    // strtoul takes a minus sign and negates in unsigned arithmetic: with a 64-bit unsigned long,
    // "-18446744073709551615" would read as function 1. Hence the sign is looked for first, after
    // the blanks that strtoul would skip too.
    if (*p == '-')
        return false;
    errno = 0;
    unsigned long n = strtoul(p, nullptr, 10);
    if (errno == ERANGE || n > 20)
        return false;
    *function = static_cast<unsigned>(n);
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Other characters count as 0, so the result stays within 0..15 and fits half a byte.
    return 0;
}

// One run over a connected socket.
class Run {
public:
    // The socket must already be connected. The run takes it over and closes it on the ways out
    // that it controls.
    Run(int fd, int argc, char **argv, int index) : fd_(fd), argc_(argc), argv_(argv), index_(index) {}

    [[noreturn]] void commands()
    {
        // The index moves past the command word before the command runs, so its values are next in
        // line.
        while (index_ < argc_) {
            const char *arg = argv_[index_++];
            const Command *c = find_command(arg);
            if (c == nullptr)
                usage(argv_[0]);
            else
                run(*c);
        }
        close_socket(fd_);
        // The reports may be redirected into a file the caller relies on.
        exit(close_standard_output(argv_[0]) == 0 ? 0 : EXIT_FAILURE_STATUS);
    }

private:
    // The next value of command c; a missing one ends the run.
    const char *value(const Command &c)
    {
        if (index_ >= argc_) {
            v_printf(V_ERROR, "%s: Missing parameter\n", c.name);
            argument_error(fd_);
        }
        return argv_[index_++];
    }

    [[noreturn]] void refuse(const Command &c, const char *word)
    {
        v_printf(V_ERROR, "%s: %s\n", c.name, word);
        argument_error(fd_);
    }

    void check(int result)
    {
        // Reads return their value, writes return 0; a negative result alone means failure.
        if (result < 0)
            failure_report(fd_);
    }

    void run(const Command &c)
    {
        switch (c.kind) {
        case Kind::Report:
            // A report that writes nothing then prints an empty line, not the text of the command
            // before.
            output_[0] = '\0';
            check(c.report(fd_, output_, sizeof(output_)));
            printf("%s\n", output_);
            break;
        case Kind::Dual3DGet: {
            int v = sdcp_adj_get(fd_, &packet_, c.item);
            if (v < 0)
                argument_error(fd_);
            // The read gives 0..0xFFFF, which leaves negative numbers free for failures. The cast
            // restores the sign: 0xFFFE prints as -2. The table's text is the format here and must
            // take one int.
            printf(c.text, static_cast<int16_t>(v));
            break;
        }
        case Kind::AdjustSet: {
            long v = decimal(value(c));
            if (v < c.min || v > c.max)
                refuse(c, c.range_error);
            // The limits apply to the number as typed; the offset comes off afterwards. The cast
            // sends negative results in two's complement: -1 goes out as 0xFFFF.
            check(sdcp_adj_set(fd_, &packet_, c.item, static_cast<uint16_t>(v - c.offset)));
            break;
        }
        case Kind::TestPattern:
            test_pattern(c);
            break;
        case Kind::ResetTimer: {
            const uint8_t zero = 0;
            check(sdcp_data_set(fd_, &packet_, static_cast<uint8_t>(c.item), &zero, 1));
            printf("%s\n", c.text);
            break;
        }
        case Kind::ResetFilterTimer: {
            long n = decimal(value(c));
            if (n != 0 && n != 1)
                refuse(c, "Wrong parameter");
            const uint8_t byte = static_cast<uint8_t>(n);
            check(sdcp_data_set(fd_, &packet_, static_cast<uint8_t>(c.item), &byte, 1));
            printf("%s\n", c.text);
            break;
        }
        case Kind::ResetLampSerialCode: {
            const char *code = value(c);
            // With exactly 16 characters the highest index read below, 2 * 7 + 1 = 15, is still
            // inside the text.
            if (strlen(code) != LAMP_SERIAL_CODE_LENGTH)
                refuse(c, "Missing parameter");
            // Two digits make one byte, the first being the high half: "1f" gives 1 << 4 | 15 =
            // 0x1F.
            uint8_t bytes[LAMP_SERIAL_CODE_LENGTH / 2];
            for (size_t i = 0; i < sizeof(bytes); ++i)
                bytes[i] = static_cast<uint8_t>(hex_digit(code[2 * i]) << 4 | hex_digit(code[2 * i + 1]));
            check(sdcp_data_set(fd_, &packet_, static_cast<uint8_t>(c.item), bytes, sizeof(bytes)));
            printf("%s\n", c.text);
            break;
        }
        case Kind::Key:
            check(sdcp_key(fd_, &packet_, 1, static_cast<uint8_t>(c.item)));
            break;
        case Kind::FunctionsProperties:
            // Each function is printed before the next is asked for, so a failure part way keeps
            // the reports already received.
            for (unsigned n = 0; n <= 20; ++n) {
                output_[0] = '\0';
                check(report_function_properties(fd_, n, output_, sizeof(output_)));
                printf("Function: %u\n%s\n", n, output_);
            }
            break;
        case Kind::SetFunctionName: {
            // Both values are taken before either is judged, so a missing name is reported even
            // when the number is bad.
            const char *number = value(c);
            const char *name = value(c);
            unsigned n = 0;
            if (!function_number(number, &n))
                refuse(c, "Invalid argument");
            if (strlen(name) > FUNCTION_NAME_MAX)
                refuse(c, "Invalid function name length");
            check(sdcp_prop_set(fd_, &packet_, n, 0, name));
            break;
        }
        case Kind::SaveFunction: {
            unsigned n = 0;
            if (!function_number(value(c), &n))
                refuse(c, "Invalid argument");
            check(sdcp_func_store(fd_, &packet_, n, 1));
            break;
        }
        case Kind::DebugEcho:
            debug_echo();
            break;
        case Kind::DebugKeys:
            debug_keys();
            break;
        }
        // Lets a reader on a pipe see the reply before the next command runs.
        fflush(stdout);
    }

    void test_pattern(const Command &c)
    {
        // Builds the pattern's number: 0 for off, colour and fill for basic, a table code plus
        // 0x80 for advanced.
        const char *form = value(c);
        int v;
        bool off = strcasecmp(form, "off") == 0;
        if (off) {
            v = 0;
        } else if (strcasecmp(form, "basic") == 0) {
            // Both words are counted before one is taken, which also makes the two direct reads of
            // argv below valid.
            if (argc_ - index_ < 2)
                refuse(c, "Missing parameter");
            const char *color = argv_[index_++];
            const char *fill_text = argv_[index_++];
            int colour = -1;
            for (int i = 0; i < 8; ++i)
                if (strcasecmp(color, kBasicColors[i]) == 0)
                    colour = i;
            long fill = strtol(fill_text, nullptr, 16);
            if (colour < 0 || fill < 0 || fill > 9)
                refuse(c, "Wrong parameter");
            // The colour is the high half of the byte and the fill the low half: index 2 with fill
            // 5 gives 2 * 16 + 5 = 0x25. The largest, 7 * 16 + 9 = 0x79, stays below the 0x80
            // added to advanced codes.
            v = colour * 16 + static_cast<int>(fill);
        } else if (strcasecmp(form, "advanced") == 0) {
            if (argc_ - index_ < 1)
                refuse(c, "Missing parameter");
            const char *pattern = argv_[index_++];
            v = -1;
            for (size_t i = 0; i < kAdvancedPatternCount; ++i)
                if (strcasecmp(pattern, kAdvancedPatterns[i].argument) == 0)
                    v = kAdvancedPatterns[i].code + 0x80;
            if (v < 0)
                refuse(c, "Wrong argument");
        } else {
            refuse(c, "Wrong argument");
        }
        if (!off)
            printf("socket: %d, data: %x\n", fd_, v);
        check(sdcp_adj_set(fd_, &packet_, 0x3D, static_cast<uint16_t>(v)));
    }

    // Sends a counter and expects it back, for as long as the projector echoes.
    void debug_echo()
    {
        uint32_t counter = 0, last = 0;
        for (;;) {
            // Lowest byte first: 258 goes out as 02 01 00 00, and the echo is put together in the
            // same order.
            uint8_t sent[4] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                               static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 24)};
            uint8_t echoed[4] = {0, 0, 0, 0};
            if (sdcp_data_echo(fd_, &packet_, ECHO_ITEM, sent, sizeof(sent), echoed, sizeof(echoed)) == 0) {
                // Widened before shifting, since a top byte of 0x80 or more would not fit a signed
                // int.
                last = static_cast<uint32_t>(echoed[0]) | static_cast<uint32_t>(echoed[1]) << 8 |
                       static_cast<uint32_t>(echoed[2]) << 16 | static_cast<uint32_t>(echoed[3]) << 24;
                ++counter;
                continue;
            }
            printf("execution failure at iteration: %d\n", static_cast<int>(counter));
            if (last == counter) {
                counter = last + 1;
                continue;
            }
            printf("invalid id received: sent: %d, received: %d\n", static_cast<int>(counter),
                   static_cast<int>(last));
            return;
        }
    }

    void debug_keys()
    {
        // Presses one key, holds it for 0.1 s and releases it. A failed press returns without
        // sending the release.
        int r = sdcp_key(fd_, &packet_, 1, KEY_ZOOM_S);
        if (r != 0) {
            printf("zoom_s failed, ret code: %d, str: %s\n", r, error_text());
            return;
        }
        usleep(KEY_RELEASE_DELAY_US);
        r = sdcp_key(fd_, &packet_, 0, KEY_UP);
        if (r != 0)
            printf("key up failed, retcode: %d, str: %s\n", r, error_text());
        else
            printf("well done\n");
    }

    int fd_;
    int argc_;
    char **argv_;
    int index_;
    // Working space lent to the SDCP calls; the next exchange reuses it, so nothing in it lasts
    // beyond a command.
    SdcpPacket packet_;
    char output_[OUTPUT_TEXT_SIZE];
};

}  // namespace

int sdcpctl_main(int argc, char **argv)
{
    // The count is tested first because argv[1] is read right after it.
    if (argc < 2 || strcasecmp(argv[1], "--help") == 0 || strcasecmp(argv[1], "-h") == 0) {
        usage(argv[0]);
        return EXIT_USAGE;
    }
    // Has to happen before the first request, which already carries the community.
    load_community();

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        v_printf(V_ERROR, "Could not create the socket.\n");
        failure_report(fd);
    }

    Target target = {"127.0.0.1", SDCP_PORT_PROJECTOR_1};
    // Without a target option argv[1] is itself the first command. -p1 and -p2 take one word, -p
    // takes two.
    int first_command = 1;
    if (strcasecmp(argv[1], "-p1") == 0) {
        first_command = 2;
    } else if (strcasecmp(argv[1], "-p2") == 0) {
        target.port = SDCP_PORT_PROJECTOR_2;
        first_command = 2;
    } else if (strcasecmp(argv[1], "-p") == 0) {
        if (argc < 3) {
            v_printf(V_ERROR, "No ip address specified\n");
            failure_report(fd);
        }
        if (!parse_custom_target(argv[2], &target))
            failure_report(fd);
        first_command = 3;
    }
    // Checked before connecting, so an option without a command never disturbs the projector.
    if (first_command >= argc) {
        usage(argv[0]);
        close(fd);
        return EXIT_USAGE;
    }

    // On Linux the send limit also bounds connect(), so a host that does not answer is given up
    // after 3 s.
    set_timeouts(fd, SOCKET_TIMEOUT_CONNECT_S);
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof(peer));
    peer.sin_family = AF_INET;
    peer.sin_port = htons(target.port);
    // Needs no check: the address is either the built-in one or has passed the same conversion in
    // parse_custom_target.
    inet_pton(AF_INET, target.address, &peer.sin_addr);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&peer), sizeof(peer)) != 0) {
        // Saved at once, because logging may change errno before it is printed.
        int error = errno;
        v_printf(V_ERROR, "Could not connect to host: %s:%d, reason: (%d) %s\n", target.address, target.port, error,
                 strerror(error));
        failure_report(fd);
    }
    set_timeouts(fd, SOCKET_TIMEOUT_RUN_S);

    // Does not return: the loop ends in exit, so no return statement follows.
    Run(fd, argc, argv, first_command).commands();
}
