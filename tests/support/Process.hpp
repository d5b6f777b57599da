#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The board's programs can stand in for the native daemons: with RFPROBE_TEST_DAEMON_DIR set,
// rfprobed and rfagentd are started from that directory, through the command in
// RFPROBE_TEST_DAEMON_WRAPPER (for example an emulator and its options) when that is set too.
inline std::vector<std::string> daemonArgv(std::vector<std::string> argv) {
    const char* dir = std::getenv("RFPROBE_TEST_DAEMON_DIR");
    if (dir == nullptr || argv.empty()) return argv;
    const auto slash = argv[0].rfind('/');
    const auto name = argv[0].substr(slash == std::string::npos ? 0 : slash + 1);
    if (name != "rfprobed" && name != "rfagentd") return argv;
    argv[0] = std::string(dir) + "/" + name;
    std::vector<std::string> out;
    if (const char* wrapper = std::getenv("RFPROBE_TEST_DAEMON_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string w; words >> w;) out.push_back(w);
    }
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// A child program of the test, with its output in a file; killed with the test at the latest.
class Process {
  public:
    Process(const std::vector<std::string>& command, const std::string& outputFile,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
        const auto argv = daemonArgv(command);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Process() {
        if (!exitCode_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void signal(int sig) const { ::kill(pid_, sig); }
    // SIGSTOP, then waits until it has taken effect: a process stops thread by thread, and a
    // thread that has not stopped yet may still answer a call. False if it did not stop in time.
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        signal(SIGSTOP);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!everyThreadStopped()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The exit status, or nothing if the program is still running after `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exitCode_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return exitCode_;
    }
    pid_t pid() const { return pid_; }

  private:
    // Every thread's state in /proc is "T" (stopped by a signal).
    bool everyThreadStopped() const {
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        std::error_code ec;
        bool any = false;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream in(task.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            const auto end = stat.rfind(')');  // the name in parentheses may hold anything
            if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') {
                return false;
            }
            any = true;
        }
        return any;
    }

    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// Polls `condition` until it holds or the deadline passes. The default deadline allows for a
// loaded machine or qemu (a helper process once took over 5 s to start beside CPU hogs); it only
// lengthens a test that fails.
template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}
