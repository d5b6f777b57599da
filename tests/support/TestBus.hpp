#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

// A private system-like bus with the sensor's policy, for one test. Exports its address as
// DBUS_SYSTEM_BUS_ADDRESS and stops the daemon by PID on destruction.
class TestBus {
  public:
    TestBus()
        : dir_(boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("rfprobe-bus-%%%%-%%%%")) {
        boost::filesystem::create_directories(dir_);
        ::chmod(dir_.c_str(), 0755);
        std::string command =
            std::string(RFPROBE_SOURCE_DIR) + "/scripts/private-bus " + (dir_ / "bus").string();
        if (::getuid() != 0) {
            command += " " + userPolicy();
        }
        FILE* out = ::popen(command.c_str(), "r");
        char line[512] = {};
        if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) {
            throw std::runtime_error("cannot start the test bus");
        }
        address_ = trim(line);
        if (std::fgets(line, sizeof line, out) != nullptr) {
            pid_ = std::atoi(line);
        }
        ::pclose(out);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~TestBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir_, ec);
    }
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

  private:
    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    // Lets a non-root test runner stand in for root on its own bus.
    std::string userPolicy() const {
        const auto path = (dir_ / "user.conf").string();
        std::ofstream(path) << "<busconfig><policy user=\"" << ::getuid()
                            << "\"><allow own=\"*\"/><allow send_destination=\"*\"/>"
                               "</policy></busconfig>\n";
        return path;
    }

    boost::filesystem::path dir_;
    std::string address_;
    pid_t pid_ = -1;
};
