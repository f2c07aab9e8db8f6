// Parsing of the bus monitor's command line against its whole option description.
#pragma once

#include <boost/program_options.hpp>

// Parses argv (argv[0] is the program) with the options library's default style and
// stores the result. Throws boost::program_options::error (whose text the caller reports)
// for an undeclared option, a missing value, a value that does not convert to its option's
// type, a negative number for an unsigned option, or a word that is neither an option nor
// an option's value.
boost::program_options::variables_map parseCommandLine(int argc, const char* const argv[],
                                                       const boost::program_options::options_description& options);
