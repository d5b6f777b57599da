/*
 * Test helpers shared by the unit tests. TempDir creates a uniquely named directory under the
 * system temp directory, builds paths and writes files inside it, and deletes the whole tree when
 * destroyed. readWhole returns a file's bytes. LogCapture adds a Boost.Log sink to the global core
 * for its lifetime, formats each record into an in-memory stream and splits it into lines on
 * request.
 */
#pragma once

#include <boost/core/null_deleter.hpp>
#include <boost/filesystem.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A private directory that disappears with the test.
class TempDir {
  public:
    // unique_path replaces each % with a random hex digit, so tests running in parallel get
    // separate directories.
    TempDir()
        : path_(boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("rfprobe-test-%%%%-%%%%-%%%%")) {
        boost::filesystem::create_directories(path_);
    }
    ~TempDir() {
        boost::system::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        boost::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& content) const {
        const auto path = file(name);
        // Parent directories are created so that names with subdirectories work; a failed open or
        // write is not reported.
        boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::trunc) << content;
        return path;
    }
    // Replaces the file in one step (a temporary file renamed over it): a reader at any moment
    // sees the old or the new content, never an empty file.
    std::string replace(const std::string& name, const std::string& content) const {
        const auto path = file(name);
        // The ".new" sibling sits in the same directory, so the rename stays on one filesystem.
        write(name + ".new", content);
        boost::filesystem::rename(path + ".new", path);
        return path;
    }
    const boost::filesystem::path& path() const { return path_; }

  private:
    boost::filesystem::path path_;
};

// A missing file yields an empty string, because nothing is copied into ss.
inline std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Collects every log record as "severity|function|message" while it lives.
class LogCapture {
  public:
    LogCapture() {
        namespace expr = boost::log::expressions;
        auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
        // stream_ already owns the ostringstream, so the backend gets a non-owning pointer through
        // null_deleter.
        backend->add_stream(boost::shared_ptr<std::ostream>(stream_.get(), boost::null_deleter()));
        sink_ = boost::make_shared<Sink>(backend);
        sink_->set_formatter(expr::stream
                             << expr::attr<boost::log::trivial::severity_level>("Severity") << "|"
                             << expr::attr<std::string>("Function") << "|" << expr::smessage);
        // The sink goes on the global core, so records from every logger in the process land here.
        boost::log::core::get()->add_sink(sink_);
    }
    // The sink is removed before the members are destroyed, so no record is written after the
    // object is gone.
    ~LogCapture() { boost::log::core::get()->remove_sink(sink_); }

    std::vector<std::string> lines() const {
        // The flush makes records that are still buffered part of the text before it is split into
        // lines.
        sink_->flush();
        std::vector<std::string> out;
        std::istringstream in(stream_->str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

  private:
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    // The default initialiser runs before the constructor body, which hands this stream to the
    // backend.
    std::shared_ptr<std::ostringstream> stream_ = std::make_shared<std::ostringstream>();
    boost::shared_ptr<Sink> sink_;
};
