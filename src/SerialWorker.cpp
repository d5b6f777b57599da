#include "SerialWorker.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Logger.hpp"

namespace {

constexpr int kBackgroundNice = 19;

}  // namespace

SerialWorker::SerialWorker(Priority priority) : thread_([this, priority] { run(priority); }) {}

SerialWorker::~SerialWorker() { stop(); }

void SerialWorker::post(std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialWorker::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void SerialWorker::run(Priority priority) {
    // On Linux the nice value belongs to the thread.
    if (priority == Priority::background &&
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kBackgroundNice) !=
            0) {
        LOG_AT(warning) << "SerialWorker:priority not lowered:" << errno;
    }
    for (;;) {
        // Taken out and also destroyed without the lock: a job may hold what another thread
        // needs while it posts (a pending bus reply holds the bus connection's lock to let go).
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}
