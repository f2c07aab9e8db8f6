// Load and unload hooks of liblegacyproc: console logging for the whole host process.
// Loading creates no instance, no thread and no socket.
#include <memory>

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

extern "C" {

__attribute__((constructor)) void kqcompat_init(void)
{
    try {
        log4cxx::LayoutPtr layout =
            std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("[%d{EEE MMM d HH:mm:ss yyyy}][%-5p]: %c - %m %n"));
        log4cxx::AppenderPtr appender = std::make_shared<log4cxx::ConsoleAppender>(layout);
        log4cxx::BasicConfigurator::configure(appender);
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getInfo());
    } catch (...) {
        // Without logging the library still works.
    }
}

__attribute__((destructor)) void kqcompat_exit(void) {}

}  // extern "C"
