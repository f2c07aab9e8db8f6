// The worker's command line: options in a fixed order, each optional and at most once.
#include "worker/Worker.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace feedrunner {

namespace {

// Turns the argument list into WorkerOptions in one pass over a table of options, which fixes
// their order, their number of values and how each is stored. The position in the arguments moves
// only on a match, so skipped options keep their defaults. A refusal can leave options half
// filled, with what was taken before it.
bool decimal(const std::string &text, int &value)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    // Refuses trailing characters such as "12x" and numbers outside int such as 5000000000; value
    // then keeps what it had.
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    value = int(v);
    return true;
}

// The source path: one starting with "/dev/stdin" or "-" ends the interactive session.
void takeSource(WorkerOptions &options, const std::string &path)
{
    options.sourcePath = path;
    // Standard input then carries the stream, and the keyboard's reads would take bytes out of it.
    if (path.compare(0, 10, "/dev/stdin") == 0 || path[0] == '-')
        options.interactive = false;
}

}  // namespace

bool parseWorkerOptions(const std::vector<std::string> &args, WorkerOptions &options)
{
    if (args.size() == 1) {
        options.udp = args[0] == "-udp";
        return options.udp;
    }
    // Each option with the number of values it takes and what it does with them.
    struct Option {
        const char *name;
        size_t values;
        bool (*take)(WorkerOptions &, const std::string *);
    };
    static const Option order[] = {
        {"-udp", 0, [](WorkerOptions &o, const std::string *) { return o.udp = true; }},
        {"-f", 1, [](WorkerOptions &o, const std::string *v) { return decimal(v[0], o.inputFeedId); }},
        {"-F", 1, [](WorkerOptions &o, const std::string *v) { return decimal(v[0], o.outputFeedId); }},
        {"-i", 1, [](WorkerOptions &o, const std::string *v) { return takeSource(o, v[0]), true; }},
        {"-ca", 1, [](WorkerOptions &o, const std::string *v) { return o.audioCaptureName = v[0], true; }},
        {"-cv", 1, [](WorkerOptions &o, const std::string *v) { return o.videoCaptureName = v[0], true; }},
        {"-o", 2,
         [](WorkerOptions &o, const std::string *v) {
             o.videoDestPath = v[0];
             o.audioDestPath = v[1];
             return true;
         }},
        {"-timer", 1, [](WorkerOptions &o, const std::string *v) { return decimal(v[0], o.timerMs); }},
    };
    size_t at = 0;
    // With "-f 7 -timer 5" -f matches at 0 and moves to 2, the options between are passed over,
    // and -timer matches there and moves to 4.
    for (const Option &option : order) {
        if (at >= args.size())
            break;
        if (args[at] != option.name)
            continue;
        if (args.size() - at - 1 < option.values)
            return false;
        // The element after the name exists even for -udp, which takes no value: it matches only
        // at 0, and a lone argument has returned above.
        if (!option.take(options, &args[at + 1]))
            return false;
        at += 1 + option.values;
    }
    return true;
}

}  // namespace feedrunner
