// ifacewriter: replaces or merges one interface's definition of a network configuration
// file and prints the whole new file on standard output.
#include <getopt.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/exit_printf.h"
#include "ifacewriter.h"

namespace {

// The crash handler is in place before main runs.
const int kCrashHandler = setup_sigsegv();

// This text is used as a printf format, so its single %s needs the program name in each call.
const char kUsage[] =
    "\nUSAGE: %s [OPTIONS] interface\nQuorin ifacewriter utility.\n\nWhere [OPTIONS] is:\n"
    "  -i FILE, --interfaces=FILE\n    Read interface definitions from FILE.\n"
    "  -m, --merge\n    Merge loaded interface definitions (-i FILE).\n"
    "  --addr=<DHCP|IP>\n    Set interface IP address to DHCP or IP.\n"
    "  --netmask=IP\n    Set interface IP netmask to IP.\n"
    "  --broadcast=IP\n    Set interface IP broadcast to IP.\n"
    "  --gateway=IP\n    Set interface IP default gateway to IP.\n"
    "  --hostname=NAME\n    Set hostname to NAME.\n\n";

// The values 1 to 5 lie far below the character codes of 'i', 'm' and 'h', so the switch on
// getopt_long's result can tell long options from letters.
enum { OPT_ADDR = 1, OPT_NETMASK, OPT_BROADCAST, OPT_GATEWAY, OPT_HOSTNAME };

// Values end up as words of the configuration file that ifup reads as root: each must be
// one word of its kind.
bool dottedIpv4(const char *v)
{
    in_addr addr;
    int dots = 0;
    for (const char *p = v; *p; ++p) {
        if (*p == '.')
            ++dots;
        else if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
    }
    return dots == 3 && inet_pton(AF_INET, v, &addr) == 1;
}

bool hostName(const char *v)
{
    size_t n = strlen(v);
    // 253 characters is the longest a full host name can be in text form. A leading '-' or '.' is
    // refused, and the character set below excludes spaces and line breaks, so a value cannot add
    // a line to the file.
    if (n == 0 || n > 253 || v[0] == '-' || v[0] == '.')
        return false;
    for (const char *p = v; *p; ++p) {
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.')
            return false;
    }
    return true;
}

bool interfaceName(const char *v)
{
    size_t n = strlen(v);
    // Linux interface names fit in 16 bytes including the final zero, which leaves 15 characters.
    if (n == 0 || n > 15)
        return false;
    for (const char *p = v; *p; ++p) {
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '_' && *p != '-')
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    static const option options[] = {
        {"interfaces", required_argument, nullptr, 'i'}, {"addr", required_argument, nullptr, OPT_ADDR},
        {"address", required_argument, nullptr, OPT_ADDR}, {"netmask", required_argument, nullptr, OPT_NETMASK},
        {"gateway", required_argument, nullptr, OPT_GATEWAY}, {"hostname", required_argument, nullptr, OPT_HOSTNAME},
        {"broadcast", required_argument, nullptr, OPT_BROADCAST}, {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char *program = argv[0];
    struct list_head *list = list_head_create();
    // The options are gathered in this definition before the interface name is known; it starts
    // with an empty name, which is replaced after parsing.
    IFACE_T *command = iface_new(nullptr);
    if (list == nullptr || command == nullptr)
        exit_printf("%s(): Out of memory.\n", "main");
    const char *file = nullptr;
    bool merge = false;
    bool addressGiven = false;
    int c;
    // Stores a checked option value in its field. An invalid value ends the run with the usage
    // text before any configuration is printed. A repeated option frees the earlier text, so the
    // last one counts.
    auto set = [&](char **field, const char *value, bool valid) {
        if (!valid)
            exit_printf(kUsage, program);
        free(*field);
        *field = strdup(value);
    };
    while ((c = getopt_long(argc, argv, "mhi:", options, nullptr)) != -1) {
        switch (c) {
        case 'i': file = optarg; break;
        case 'm': merge = true; break;
        case 'h': exit_printf(kUsage, program);
        case OPT_ADDR:
            addressGiven = true;
            if (strcasecmp(optarg, "dhcp") == 0) {
                command->dhcp = 1;
                free(command->address);
                command->address = nullptr;
            } else {
                command->dhcp = 0;
                set(&command->address, optarg, dottedIpv4(optarg));
            }
            break;
        case OPT_NETMASK: set(&command->netmask, optarg, dottedIpv4(optarg)); break;
        case OPT_BROADCAST: set(&command->broadcast, optarg, dottedIpv4(optarg)); break;
        case OPT_GATEWAY: set(&command->gateway, optarg, dottedIpv4(optarg)); break;
        case OPT_HOSTNAME: set(&command->hostname, optarg, hostName(optarg)); break;
        default: break;  // reported by getopt, otherwise ignored
        }
    }
    // These checks wait for the end of parsing because -m and -i may come in either order. The
    // name is examined last, once it is certain that an argument is there.
    if (optind >= argc || (merge && file == nullptr) || !interfaceName(argv[optind]))
        exit_printf(kUsage, program);
    free(command->name);
    command->name = strdup(argv[optind]);

    if (merge) {
        // A file that cannot be opened leaves the list empty, and the run goes on with the command
        // line's values alone.
        iface_load(list, file);
        IFACE_T *loaded = iface_find(list, command->name);
        if (loaded != nullptr) {
            // Each pair names a loaded field and its command line counterpart. A given value moves
            // over as a pointer, and the source is set to null so that freeing command does not
            // free a text that loaded now owns. An option not given leaves the loaded text in
            // place.
            char **fields[][2] = {{&loaded->address, &command->address},
                                  {&loaded->broadcast, &command->broadcast},
                                  {&loaded->gateway, &command->gateway},
                                  {&loaded->hostname, &command->hostname},
                                  {&loaded->netmask, &command->netmask}};
            for (auto &f : fields) {
                if (*f[1] != nullptr) {
                    free(*f[0]);
                    *f[0] = *f[1];
                    *f[1] = nullptr;
                }
            }
            loaded->dhcp = addressGiven && command->dhcp;
            iface_free(command);
        } else {
            iface_push_front(list, command);
        }
    } else {
        if (file != nullptr)
            iface_load(list, file);
        // iface_free also unlinks the old definition, so it can be freed while still in the list.
        // The replacement goes to the front rather than to the old position.
        if (IFACE_T *old = iface_find(list, command->name))
            iface_free(old);
        iface_push_front(list, command);
    }
    // A reader that went away is a failed write like any other, said and given status 1
    // below, not a crash.
    signal(SIGPIPE, SIG_IGN);
    iface_write(list, stdout);
    // The list owns command by now, unless a merge already freed it, so this releases the
    // remaining definitions together.
    iface_list_free(list);
    // The caller redirects the output into the real interfaces file: success only when all
    // of it got there.
    return close_standard_output(program) == 0 ? 0 : 1;
}
