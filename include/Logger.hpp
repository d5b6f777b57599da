#pragma once

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>
#include <string>

// The one process-wide logger. The _mt variant lets every thread open records concurrently.
BOOST_LOG_INLINE_GLOBAL_LOGGER_DEFAULT(
    slg, boost::log::sources::severity_logger_mt<boost::log::trivial::severity_level>)

// Opens a record at the given severity (trace, debug, info, warning, error, fatal). The call-site
// attributes and the streamed message are evaluated only when the core accepts the record.
#define LOG_AT(sev)                                                    \
    BOOST_LOG_SEV(slg::get(), ::boost::log::trivial::sev)              \
        << ::boost::log::add_value("File", std::string(__FILE__))      \
        << ::boost::log::add_value("Line", static_cast<int>(__LINE__)) \
        << ::boost::log::add_value("Function", std::string(__func__))

// Set-up of the logging core: global attributes, console and file sinks, severity filter.
class Logger {
  public:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void initConsoleSink(bool verbose);
    // Keeps the file of the previous run, and the one before each rotation, as "<file>.1".
    void initFileSink(const std::string& fileName);
    void setLevel(int level);

    static constexpr unsigned long kRotationSize = 1024 * 1024;
};

// The "--log_level <word>" option of the command line.
struct LogLevelOption {
    LogLevelOption(int argc, const char* const* argv);

    int pairs;
    int level = 3;
    std::string levelName = "warning";
};
