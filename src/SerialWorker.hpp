#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread that runs posted jobs one after another, in the order posted. Jobs must not throw.
// stop() lets the queued jobs finish and ends the thread; jobs posted after it are dropped.
class SerialWorker {
  public:
    // A background worker runs at the lowest scheduling priority, so its long jobs (password
    // hashing) yield the processor at once to the threads that keep time.
    enum class Priority { normal, background };

    explicit SerialWorker(Priority priority = Priority::normal);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);
    void stop();

  private:
    void run(Priority priority);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
    std::thread thread_;
};
