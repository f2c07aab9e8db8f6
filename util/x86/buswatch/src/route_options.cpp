/*
 * Ties four int options of the command line to the routing array of one bus record, in two steps
 * that share only the option names. The first step declares the options before the command line is
 * parsed; the second takes the parsed values and builds the record that buswatch sends. Both get
 * each name from routeOptionName(), so a declared name and a looked-up name cannot differ.
 */
#include "route_options.h"

#include <cstdio>

#include <boost/make_shared.hpp>

namespace po = boost::program_options;

namespace {

const char* const ROUTE_OPTION_PATTERN = "Set2chAES3OutputMessage_10_route_%d";
const char* const ROUTE_DESCRIPTION = "Set2chAES3OutputMessage_route";
const int ROUTE_COUNT = sizeof(ipc::Set2chAES3OutputMessage_10::route) / sizeof(ipc::Set2chAES3OutputMessage_10::route[0]);

// Formats the name of route option `index` into `name`; false when it does not fit.
bool routeOptionName(int index, char (&name)[MAX_OPTION_STR])
{
    const int length = std::snprintf(name, sizeof name, ROUTE_OPTION_PATTERN, index);
    // snprintf returns the full length even when it cuts the text, so 128 or more means the name
    // was truncated.
    return length > 0 && length < MAX_OPTION_STR;
}

}  // namespace

void WatcherAddProgramOptionsForSet2chAES3OutputMessage(po::options_description& options)
{
    const unsigned lineLength = po::options_description::m_default_line_length;
    po::options_description group("Set2chAES3OutputMessage_10 options", lineLength, lineLength / 2);
    po::options_description_easy_init add = group.add_options();
    for (int i = 0; i < ROUTE_COUNT; ++i) {
        char name[MAX_OPTION_STR];
        if (routeOptionName(i, name))
            add(name, po::value<int>(), ROUTE_DESCRIPTION);
    }
    options.add(group);
}

boost::shared_ptr<ipc::Set2chAES3OutputMessage_10> WatcherParseProgramOptionsForSet2chAES3OutputMessage(
    const po::variables_map& vm)
{
    const boost::shared_ptr<ipc::Set2chAES3OutputMessage_10> record =
        boost::make_shared<ipc::Set2chAES3OutputMessage_10>(ipc::getDefault_Set2chAES3OutputMessage_10());
    for (int i = 0; i < ROUTE_COUNT; ++i) {
        // Set first, so a route without a given option goes out as 0.
        record->route[i] = ipc::AES2CHOUTPUT_UNASSIGNED;
        char name[MAX_OPTION_STR];
        if (!routeOptionName(i, name))
            continue;
        const po::variables_map::const_iterator it = vm.find(name);
        if (it != vm.end())
            record->route[i] = static_cast<ipc::AES2chOutput>(it->second.as<int>());
    }
    return record;
}
