// The route group of the bus monitor: one command-line option for each of the four
// elements of the routing array of Set2chAES3OutputMessage_10, whose generated option
// group has none (the elements are enumeration values).
#pragma once

#include <boost/program_options.hpp>
#include <boost/shared_ptr.hpp>

#include "messages.h"

// Size of the buffer in which a route option name is formatted.
static constexpr int MAX_OPTION_STR = 128;

// Adds the group "Set2chAES3OutputMessage_10 options" with the int options
// "Set2chAES3OutputMessage_10_route_0" to "..._route_3" to `options`.
void WatcherAddProgramOptionsForSet2chAES3OutputMessage(boost::program_options::options_description& options);

// Returns a new record (never empty, owned by the caller) whose route i is the value of
// option "Set2chAES3OutputMessage_10_route_<i>" when `vm` holds it, else 0
// (AES2CHOUTPUT_UNASSIGNED). Values are taken as given, without a range check.
boost::shared_ptr<ipc::Set2chAES3OutputMessage_10> WatcherParseProgramOptionsForSet2chAES3OutputMessage(
    const boost::program_options::variables_map& vm);
