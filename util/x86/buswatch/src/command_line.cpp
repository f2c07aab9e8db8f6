#include "command_line.h"

#include <cstdint>
#include <string>

namespace po = boost::program_options;

namespace {

// The number conversion of the options library wraps a negative text into an unsigned
// option ("-1" becomes 4294967295); such a value is refused as invalid instead.
void refuseNegativeUnsigned(const po::parsed_options& parsed, const po::options_description& options)
{
    for (const po::option& option : parsed.options) {
        const po::option_description* description = options.find_nothrow(option.string_key, false);
        if (!description || !dynamic_cast<const po::typed_value<uint32_t>*>(description->semantic().get()))
            continue;
        for (const std::string& value : option.value) {
            const size_t first = value.find_first_not_of(" \t");
            if (first != std::string::npos && value[first] == '-') {
                po::invalid_option_value refused(value);
                refused.set_option_name(option.string_key);
                refused.set_prefix(po::command_line_style::allow_long);
                throw refused;
            }
        }
    }
}

}  // namespace

po::variables_map parseCommandLine(int argc, const char* const argv[], const po::options_description& options)
{
    // No positional arguments are declared, so the parser refuses any word that is neither
    // an option nor its value instead of dropping it.
    const po::positional_options_description noPositionalArguments;
    const po::parsed_options parsed =
        po::command_line_parser(argc, argv).options(options).positional(noPositionalArguments).run();
    refuseNegativeUnsigned(parsed, options);
    po::variables_map vm;
    po::store(parsed, vm);
    return vm;
}
