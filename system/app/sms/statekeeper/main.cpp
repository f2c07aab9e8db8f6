// statekeeper: the parameter store server.
#include <iostream>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/xml/domconfigurator.h>

#include "PersistenceConfig.h"
#include "StateKeeper.h"

namespace po = boost::program_options;

static const char* const HELP_OPTION = "help";
static const char* const LOG_CONFIG_OPTION = "log_config";
// Used when --log_config is absent. The file need not exist, as configureLogging() then falls back
// to the console.
static const char* const DEFAULT_LOG_CONFIG_PATH = "/usr/local/etc/log4cxx_statekeeper.xml";
static const char* const CONSOLE_LOG_PATTERN = "%d [%t] %p %c - %m %n";

// Empty until main() has parsed the options and configured logging. This reference is dropped only
// at static destruction, after main() has returned.
boost::shared_ptr<persistence::StateKeeper> stateKeeper;

namespace {

void configureConsoleLogging()
{
    log4cxx::LayoutPtr layout(new log4cxx::PatternLayout(CONSOLE_LOG_PATTERN));
    log4cxx::AppenderPtr appender(new log4cxx::ConsoleAppender(layout));
    log4cxx::BasicConfigurator::configure(appender);
    // Loggers that inherit the root level drop their DEBUG lines in the console fallback.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getInfo());
}

// Configures log4cxx from the XML file at path, or the console when there is none. A path
// whose existence cannot be determined also falls back to the console, with a warning.
void configureLogging(const std::string& path)
{
    boost::system::error_code ec;
    // The error_code overload reports a failure instead of throwing. A merely missing file sets ec
    // too, so the warning below tests the status type: file_not_found stays silent, status_error
    // warns.
    const boost::filesystem::file_status status = boost::filesystem::status(path, ec);
    if (boost::filesystem::exists(status)) {
        log4cxx::xml::DOMConfigurator::configure(path);
        return;
    }
    // Has to precede the warning, which needs an appender to be written to.
    configureConsoleLogging();
    if (status.type() == boost::filesystem::status_error)
        LOG4CXX_WARN(log4cxx::Logger::getRootLogger(),
                     "Cannot check the log configuration " << path << ": " << ec.message() << "; logging to the console");
}

}  // namespace

int main(int argc, char** argv)
{
    po::options_description desc("State Keeper options");
    desc.add_options()
        (HELP_OPTION, "display help")
        (LOG_CONFIG_OPTION, po::value<std::string>(), "specify the log4cxx XML configuration file");

    po::variables_map varMap;
    try {
        // Throws on an unknown option or a missing value, which ends the program before any
        // logging is set up; hence the plain streams.
        po::store(po::parse_command_line(argc, argv, desc), varMap);
    } catch (const std::exception& e) {
        std::cerr << "error parsing command line: " << e.what() << std::endl;
        std::cout << desc << std::endl;
        return -1;
    }

    // Answered before notify(), the step at which program_options raises errors about required
    // options.
    if (varMap.count(HELP_OPTION)) {
        std::cout << desc << std::endl;
        return -1;
    }

    try {
        po::notify(varMap);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << std::endl;
        std::cout << desc << std::endl;
        return -1;
    }

    PersistenceConfig config;
    config.manageNetworkSettingsFlag = false;
    config.manageUserAccessFlag = false;

    const std::string logConfigFilePath =
        varMap.count(LOG_CONFIG_OPTION) ? varMap[LOG_CONFIG_OPTION].as<std::string>() : DEFAULT_LOG_CONFIG_PATH;
    // Logging comes before the StateKeeper is constructed, so that whatever its constructor logs
    // finds an appender.
    configureLogging(logConfigFilePath);

    stateKeeper.reset(new persistence::StateKeeper(config));
    stateKeeper->start();
    // stop() is reached only once join() has returned.
    stateKeeper->join();
    stateKeeper->stop();
    return 0;
}
