// diskjudge: prints "OK" or "ERROR" for a disk's SMART attributes against the rule files.
#include <getopt.h>
#include <mxml.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/exit_printf.h"
#include "diskjudge.h"

namespace {

// Used as a printf format whose single %s takes the program name, so a literal percent sign added
// here would have to be doubled.
const char kUsage[] =
    "\nUSAGE: %s [OPTION]...\nQuorin HDD threshold SMART validator.\n\n"
    " --rules-file            specify the rules definition file\n"
    "                         (default: /quorin/share/qrndiag/hddthreshold.xml)\n"
    " --device-model          specify the device model\n"
    "                         (ex: --device-model=\"Hitachi HDT725050VLA360\")\n"
    " --attribute-name        set SMART attribute name\n"
    "                         (ex: --attribute-value=Raw_Read_Error_Rate)\n"
    " --attribute-value       set SMART attribute normalized value (in decimal)\n"
    "                         (ex: --attribute-value=098)\n"
    " --attribute-rawvalue    set SMART attribute RAW value (in decimal)\n"
    "                         (ex: --attribute-value=131074)\n\n"
    " --help                  display this help message\n\n";

// The crash handler is in place before main runs.
const int kCrashHandler = setup_sigsegv();

// getopt_long returns these codes. They stay clear of 'h', of '?' for a bad option and of -1 for
// the end.
enum { OPT_RULES = 1, OPT_DEFAULT_RULES, OPT_MODEL, OPT_NAME, OPT_VALUE, OPT_RAW };

// Parse errors are reported by our own message alone.
void quietXmlErrors(const char *) {}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

int main(int argc, char **argv)
{
    const char *program = argv[0];
    mxmlSetErrorCallback(quietXmlErrors);
    if (argc < 2)
        exit_printf(kUsage, program);
    static const option options[] = {
        {"rules-file", required_argument, nullptr, OPT_RULES},
        {"default-rules-file", required_argument, nullptr, OPT_DEFAULT_RULES},
        {"device-model", required_argument, nullptr, OPT_MODEL},
        {"attribute-name", required_argument, nullptr, OPT_NAME},
        {"attribute-value", required_argument, nullptr, OPT_VALUE},
        {"attribute-rawvalue", required_argument, nullptr, OPT_RAW},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // The options may replace either path, each independently of the other.
    std::string rulesFile = DISKJUDGE_RULES_FILE;
    std::string defaultRulesFile = DISKJUDGE_DEFAULT_RULES_FILE;
    SMART_DEVICE_T *device = nullptr;
    SMART_ATTR_T *attr = nullptr;
    int c;
    // Options act in the order given: a name needs a model before it, and a value or raw value
    // belongs to the latest name.
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case OPT_RULES: rulesFile = optarg; break;
        case OPT_DEFAULT_RULES: defaultRulesFile = optarg; break;
        case OPT_MODEL:
            // A repeated model discards the earlier record with all its attributes. attr pointed
            // into that record, so it is cleared too, and a new name must come before the next
            // value.
            smart_device_free(device);
            device = smart_device_create(optarg);
            attr = nullptr;
            break;
        case OPT_NAME:
            // The next statement uses device, so this relies on exit_printf not returning.
            if (device == nullptr)
                exit_printf(kUsage, program);
            attr = smart_device_add_attribute(device, optarg);
            break;
        case OPT_VALUE:
        case OPT_RAW: {
            if (attr == nullptr)
                exit_printf(kUsage, program);
            uint32_t v = smart_value_from_text(optarg);
            if (c == OPT_VALUE) {
                attr->has_value = 1;
                attr->value = v;
            } else {
                attr->has_raw = 1;
                // Only the low bits are kept: 131074 becomes 2, and a negative or oversized
                // number, read as the largest value, becomes 32767.
                attr->raw = v & SMART_RAW_MASK;
            }
            break;
        }
        case 'h': exit_printf(kUsage, program);
        default: break;  // reported by getopt, otherwise ignored
        }
    }
    if (device == nullptr)
        exit_printf(kUsage, program);

    // With neither file present the program ends with status 0 and prints no verdict. A file that
    // exists but cannot be read passes this test and is skipped below; if no rules get loaded, the
    // verdict is "OK".
    if (!exists(rulesFile) && !exists(defaultRulesFile)) {
        smart_device_free(device);
        return 0;
    }
    struct list_head *rules = smart_rule_list_create();
    // The rules file goes first, so its rules take precedence over the default ones in
    // smart_judge.
    for (const std::string &path : {rulesFile, defaultRulesFile}) {
        if (access(path.c_str(), R_OK) != 0)
            continue;  // missing or unreadable: skipped
        // One file that fails to load ends the run without a verdict, even if the other had
        // loaded.
        if (smart_rules_load(rules, path.c_str()) != 0) {
            smart_rule_list_free(rules);
            smart_device_free(device);
            exit_printf("Could not load rules file %s.\n", path.c_str());
        }
    }
    int faulty = smart_judge(device, rules);
    // A reader that went away is a failed write like any other, said and given status 1
    // below, not a crash.
    signal(SIGPIPE, SIG_IGN);
    // The text may still sit in the stdio buffer after this call, so a failed write may show only
    // when standard output is closed below.
    printf("%s\n", faulty ? "ERROR" : "OK");
    smart_rule_list_free(rules);
    smart_device_free(device);
    // A verdict that did not reach the output is no verdict: never status 0 then.
    bool written = close_standard_output(program) == 0;
    // Status 0 means that "OK" was written; "ERROR" and a failed write both give 1.
    return faulty || !written ? 1 : 0;
}
