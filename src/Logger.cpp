/*
 * Configures Boost.Log for the program. The constructor sets the global TimeStamp and RecordID
 * attributes and routes file-helper warnings into the log. After that, a console sink and a file
 * sink can be added; both write escaped messages. setLevel installs a severity filter on the core,
 * LogLevelOption picks a level name out of the command line, and the destructor flushes and then
 * removes every sink.
 */
#include "Logger.hpp"

#include <array>
#include <boost/core/null_deleter.hpp>
#include <boost/filesystem.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>
#include <cstring>
#include <iostream>
#include <locale>

#include "AtomicFile.hpp"
#include "LogText.hpp"

namespace logging = boost::log;
namespace expr = boost::log::expressions;
namespace sinks = boost::log::sinks;
namespace attrs = boost::log::attributes;

namespace {

constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S.%f";
constexpr std::array<const char*, 6> kLevelNames = {"trace",   "debug", "info",
                                                    "warning", "error", "fatal"};

const auto recordId = expr::attr<unsigned int>("RecordID");
const auto severity = expr::attr<logging::trivial::severity_level>("Severity");
// %f adds fractional seconds after the whole seconds.
const auto timeStamp = expr::format_date_time<boost::posix_time::ptime>("TimeStamp", kTimeFormat);

// Messages carry client text; escaped, every record stays one line whatever a client sent.
void writeEscapedMessage(const logging::record_view& record, logging::formatting_ostream& out) {
    if (const auto text = record[expr::smessage]) out << logtext::escape(*text);
}
const auto escapedMessage = expr::wrap_formatter(&writeEscapedMessage);

// Moves the file a previous run left behind aside, so the truncating open does not erase it.
void keepPreviousFile(const boost::filesystem::path& file) {
    boost::system::error_code ec;
    if (boost::filesystem::exists(file, ec)) {
        // Errors from exists and rename go into ec and are not thrown, so start-up goes on even
        // when the move fails.
        boost::filesystem::rename(file, file.string() + ".1", ec);
    }
}

}  // namespace

Logger::Logger() {
    // The classic locale keeps number and date formatting independent of the environment's locale.
    std::locale::global(std::locale::classic());
    auto core = logging::core::get();
    auto globals = core->get_global_attributes();
    globals["TimeStamp"] = attrs::local_clock();
    // One shared counter starting at 0, so a record has the same id in every sink.
    globals["RecordID"] = attrs::counter<unsigned int>(0);
    core->set_global_attributes(globals);
    // From here on, warnings raised by the file helpers are logged at warning level.
    setFileWarningSink([](const std::string& message) { LOG_AT(warning) << message; });
}

Logger::~Logger() {
    auto core = logging::core::get();
    core->flush();
    core->remove_all_sinks();
}

void Logger::initConsoleSink(bool verbose) {
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    // null_deleter, because std::clog is not owned here and must not be deleted with the sink.
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    backend->auto_flush(true);
    auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
    // Verbose records take two lines: the source file, line and function first, then the id, time,
    // severity and message.
    if (verbose) {
        sink->set_formatter(expr::stream << "@" << expr::attr<std::string>("File") << "("
                                         << expr::attr<int>("Line") << ") "
                                         << expr::attr<std::string>("Function") << "\n"
                                         << "[" << recordId << "] ["
                                         << expr::attr<boost::posix_time::ptime>("TimeStamp")
                                         << "] [" << severity << "] " << escapedMessage);
    } else {
        sink->set_formatter(expr::stream << recordId << timeStamp << severity << escapedMessage);
    }
    logging::core::get()->add_sink(sink);
}

void Logger::initFileSink(const std::string& fileName) {
    keepPreviousFile(fileName);
    // Rotation renames the file to fileName.1 when it reaches kRotationSize bytes and every day at
    // midnight, replacing the previous .1. With final rotation off, the file keeps its name at
    // shutdown.
    auto backend = boost::make_shared<sinks::text_file_backend>(
        logging::keywords::file_name = fileName,
        logging::keywords::target_file_name = fileName + ".1",
        logging::keywords::rotation_size = kRotationSize,
        logging::keywords::time_based_rotation = sinks::file::rotation_at_time_point(0, 0, 0),
        logging::keywords::auto_newline_mode = sinks::auto_newline_mode::insert_if_missing,
        logging::keywords::enable_final_rotation = false);
    backend->auto_flush(true);
    auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(backend);
    sink->set_formatter(expr::stream << "[" << recordId << "] [" << timeStamp << "] [" << severity
                                     << "] " << escapedMessage);
    logging::core::get()->add_sink(sink);
}

void Logger::setLevel(int level) {
    // Records without a Severity attribute are dropped. The int maps onto the trivial levels 0
    // trace to 5 fatal, so a level of 3 keeps warning, error and fatal.
    logging::core::get()->set_filter(expr::has_attr<logging::trivial::severity_level>("Severity") &&
                                     severity >=
                                         static_cast<logging::trivial::severity_level>(level));
}

// pairs is (argc - 1) / 2, and positions 1 to pairs are checked for --log_level; argc 5 gives
// pairs 2, so argv[1] and argv[2] are checked. The name is read from the following argument. An
// unknown name leaves level and levelName unchanged, and a later match overrides an earlier one.
LogLevelOption::LogLevelOption(int argc, const char* const* argv) : pairs((argc - 1) / 2) {
    for (int i = 1; i <= pairs; ++i) {
        if (std::strcmp(argv[i], "--log_level") != 0) {
            continue;
        }
        for (std::size_t n = 0; n < kLevelNames.size(); ++n) {
            if (std::strcmp(argv[i + 1], kLevelNames[n]) == 0) {
                level = static_cast<int>(n);
                levelName = kLevelNames[n];
            }
        }
    }
}
