#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "SerialWorker.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SerialWorker, RunsJobsInOrderAndFinishesTheQueuedOnesOnStop) {
    std::vector<int> done;
    SerialWorker worker;
    for (int i = 0; i < 100; ++i) worker.post([&done, i] { done.push_back(i); });
    worker.stop();
    worker.post([&done] { done.push_back(-1); });
    ASSERT_EQ(done.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(done[i], i);
}

// Password hashing runs on a background worker: it must give way to the threads that keep time.
TEST(SerialWorker, ABackgroundWorkerRunsAtTheLowestPriority) {
    const auto niceOfJob = [](SerialWorker::Priority priority) {
        std::promise<int> nice;
        SerialWorker worker(priority);
        worker.post([&nice] {
            errno = 0;
            nice.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))));
        });
        return nice.get_future().get();
    };
    EXPECT_EQ(niceOfJob(SerialWorker::Priority::background), 19);
    EXPECT_EQ(niceOfJob(SerialWorker::Priority::normal), ::getpriority(PRIO_PROCESS, 0));
}

// A finished job can hold what a poster holds while it posts (a pending bus reply needs the
// connection's lock to be released): it must be let go without the queue locked.
TEST(SerialWorker, AFinishedJobIsReleasedWithoutTheQueueLocked) {
    std::mutex connection;
    std::promise<void> dying;
    struct NeedsTheConnectionToDie {
        NeedsTheConnectionToDie(std::mutex& c, std::promise<void>& d) : connection(c), dying(d) {}
        std::mutex& connection;
        std::promise<void>& dying;
        ~NeedsTheConnectionToDie() {
            dying.set_value();
            const std::lock_guard<std::mutex> lock(connection);
        }
    };
    SerialWorker worker;
    std::unique_lock<std::mutex> held(connection);
    worker.post([reply = std::make_shared<NeedsTheConnectionToDie>(connection, dying)] {});
    dying.get_future().wait();
    auto posting = std::async(std::launch::async, [&] { worker.post([] {}); });
    EXPECT_EQ(posting.wait_for(2s), std::future_status::ready) << "post blocked by a dying job";
    held.unlock();
    posting.wait();
}

}  // namespace
