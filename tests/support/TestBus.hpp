/*
 * Gives one test its own dbus-daemon as a child process. The constructor makes a fresh directory
 * and has the private-bus script write a config there. It takes the config path from the script's
 * first output line and forks the daemon, which reports its address through a pipe. The address is
 * then exported, and the destructor ends the daemon and deletes the directory.
 */
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// A private system-like bus with the sensor's policy (and any extra policy files), for one test.
// Exports its address as DBUS_SYSTEM_BUS_ADDRESS; the daemon is the test's child and ends with
// it, even when the test dies.
class TestBus {
  public:
    explicit TestBus(const std::vector<std::string>& extraPolicies = {})
        : dir_(boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("rfprobe-bus-%%%%-%%%%")) {
        boost::filesystem::create_directories(dir_);
        ::chmod(dir_.c_str(), 0755);
        // The bus directory and every policy path are passed as words on a shell command line. The
        // script's first output line is taken as the config file for the daemon.
        std::string command = std::string(RFPROBE_SOURCE_DIR) +
                              "/scripts/private-bus --config-only " + (dir_ / "bus").string();
        for (const auto& policy : extraPolicies) command += " " + policy;
        // A non-root runner gets the file that userPolicy writes into dir_, so its own uid may own
        // any name and send anywhere.
        if (::getuid() != 0) command += " " + userPolicy();
        // The variable is set only after start has read the address, so a throw leaves the
        // environment untouched.
        start(readLine(command));
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~TestBus() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir_, ec);
    }
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

  private:
    static std::string readLine(const std::string& command) {
        FILE* out = ::popen(command.c_str(), "r");
        char line[512] = {};
        const bool ok = out != nullptr && std::fgets(line, sizeof line, out) != nullptr;
        if (out != nullptr) ::pclose(out);
        if (!ok) throw std::runtime_error("no output from: " + command);
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    void start(const std::string& config) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(fds[0]);
            const std::string configArg = "--config-file=" + config;
            // The child keeps the pipe's write end open across exec, and its descriptor number
            // tells the daemon where to print the address.
            const std::string addressArg = "--print-address=" + std::to_string(fds[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--nofork", configArg.c_str(),
                     addressArg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        FILE* out = ::fdopen(fds[0], "r");
        char line[512] = {};
        const bool ok = std::fgets(line, sizeof line, out) != nullptr;
        std::fclose(out);
        if (!ok) throw std::runtime_error("cannot start the test bus");
        address_ = line;
        // This drops the final character, the newline that ends the printed address.
        address_.pop_back();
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
